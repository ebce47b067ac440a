// Samples, once a second in a thread of its own, the resident memory and
// the open descriptors of the processes the soak watches: the manager
// (whichever process holds that role at the moment) and the long-lived
// host.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace soak {

struct Sample {
  double seconds = 0;  // since the sampler started
  pid_t pid = -1;
  double rssKib = 0;  // VmRSS
  int descriptors = 0;
};

class ResourceSampler {
 public:
  using PidSource = std::function<pid_t()>;  // <= 0: nothing to sample now

  ResourceSampler() = default;
  ~ResourceSampler();
  ResourceSampler(const ResourceSampler&) = delete;
  ResourceSampler& operator=(const ResourceSampler&) = delete;

  // Adds a process to watch, under `name`; before start().
  void watch(const std::string& name, PidSource pid);
  void start();
  void stop();
  // The samples taken of the process watched under `name`, oldest first.
  std::vector<Sample> samples(const std::string& name) const;

 private:
  struct Subject {
    std::string name;
    PidSource pid;
    std::vector<Sample> samples;
  };
  void run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Subject> subjects_;
  std::thread thread_;
};

// The samples of the last process in `samples` (the latest holder of a
// role), oldest first.
std::vector<Sample> lastLife(const std::vector<Sample>& samples);

}  // namespace soak
