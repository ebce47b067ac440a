/*
 * Runs a sampling thread that holds the mutex while it walks every watched subject, asks its
 * PidSource for the current pid, and stores resident memory and descriptor counts. stop() sets the
 * flag under the lock and wakes the thread, so it ends without waiting for the next tick; the
 * destructor calls it too. lastLife keeps only the run of samples taken from the latest pid.
 */
#include "resource_sampler.h"

#include <dirent.h>

#include <utility>

#include "hostile_attacks.h"

namespace soak {

namespace {

// Entries of /proc/PID/fd; -1 when the process is not there.
int openDescriptors(pid_t pid) {
  DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(directory)) {
    // Skips "." and ".." (and any other name starting with a dot); each remaining entry is one
    // open descriptor.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

}  // namespace

ResourceSampler::~ResourceSampler() { stop(); }

void ResourceSampler::watch(const std::string& name, PidSource pid) {
  const std::lock_guard<std::mutex> lock(mutex_);
  subjects_.push_back({name, std::move(pid), {}});
}

void ResourceSampler::start() {
  thread_ = std::thread([this] { run(); });
}

void ResourceSampler::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::vector<Sample> ResourceSampler::samples(const std::string& name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const Subject& subject : subjects_) {
    if (subject.name == name) return subject.samples;
  }
  return {};
}

void ResourceSampler::run() {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  // Deadlines advance by a fixed second from the start, so a slow pass does not push later samples
  // later.
  for (auto next = start; !stopping_; next += std::chrono::seconds(1)) {
    for (Subject& subject : subjects_) {
      Sample sample;
      sample.seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      sample.pid = subject.pid();
      // A pid of zero or less, such as no running manager, skips the subject for this tick.
      if (sample.pid <= 0) continue;
      sample.rssKib = hostile::statusKib(sample.pid, "VmRSS");
      sample.descriptors = openDescriptors(sample.pid);
      // A process that ended between the reads (a restart) gives no sample.
      if (sample.rssKib >= 0 && sample.descriptors >= 0) subject.samples.push_back(sample);
    }
    wake_.wait_until(lock, next + std::chrono::seconds(1), [this] { return stopping_; });
  }
}

std::vector<Sample> lastLife(const std::vector<Sample>& samples) {
  std::vector<Sample> life;
  for (const Sample& sample : samples) {
    // Any change of pid starts the collection over: pids 10, 10, 11, 10 leave only the last
    // sample.
    if (!life.empty() && life.back().pid != sample.pid) life.clear();
    life.push_back(sample);
  }
  return life;
}

}  // namespace soak
