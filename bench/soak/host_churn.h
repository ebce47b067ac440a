// Hosts that register names and die: a few soak_host processes at a time,
// each with two names never used before, living two to six seconds; then
// every other one is killed with SIGKILL and the rest are stopped with
// SIGTERM (and must end with status 0). A host's replacement starts once
// the manager has dropped the names of the one before. Everything is
// recorded in the timeline; what goes wrong is counted in the tally.
#pragma once

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "tally.h"
#include "timeline.h"

namespace soak {

class HostChurn {
 public:
  HostChurn(Timeline& timeline, Tally& tally, int slots, unsigned seed);

  void startAll();
  // Replaces every host whose time is up; returns when that is done.
  void replaceDue();
  // Ends every host (SIGTERM).
  void endAll();
  // The names of the hosts running now and registered.
  std::vector<std::string> liveNames() const;

  long started() const { return started_; }
  long killed() const { return killed_; }
  long stopped() const { return stopped_; }

 private:
  struct Slot {
    std::unique_ptr<testsupport::ChildProcess> process;
    int generation = -1;
    std::vector<std::string> names;
    bool ready = false;
    Instant diesAt;
  };
  void startHost(Slot& slot);
  void endHost(Slot& slot, bool withSigkill);

  Timeline& timeline_;
  Tally& tally_;
  std::vector<Slot> slots_;
  std::mt19937 random_;
  long started_ = 0;
  long killed_ = 0;
  long stopped_ = 0;
};

}  // namespace soak
