/*
 * Records when hosts start, become ready, are killed and are gone, and when manager restarts begin
 * and end, then judges clients' operation intervals against that record. A host's generation is
 * its index in hosts_, and hostOfName_ maps each of its names back to it. restartEnds fills in the
 * latest restart, so each call must follow a restartBegins. One mutex guards everything, and
 * lifeOf expects the caller to hold it.
 */
#include "timeline.h"

#include <algorithm>
#include <utility>

namespace soak {

Timeline::Timeline(std::vector<std::string> permanentNames)
    : permanentNames_(std::move(permanentNames)) {}

int Timeline::hostStarting(const std::vector<std::string>& names) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Mapped before the push, so hosts_.size() is the new host's generation. A reused name would
  // point to the newer host.
  for (const auto& name : names) hostOfName_[name] = hosts_.size();
  hosts_.push_back({names, Clock::now(), {}, {}, {}});
  return static_cast<int>(hosts_.size() - 1);
}

void Timeline::hostReady(int generation) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hosts_.at(static_cast<size_t>(generation)).ready = Clock::now();
}

void Timeline::hostKilled(int generation) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hosts_.at(static_cast<size_t>(generation)).killed = Clock::now();
}

void Timeline::hostGone(int generation) {
  const std::lock_guard<std::mutex> lock(mutex_);
  hosts_.at(static_cast<size_t>(generation)).gone = Clock::now();
}

void Timeline::restartBegins() {
  const std::lock_guard<std::mutex> lock(mutex_);
  restarts_.push_back({Clock::now(), {}});
}

void Timeline::restartEnds() {
  const std::lock_guard<std::mutex> lock(mutex_);
  restarts_.back().ends = Clock::now();
}

bool Timeline::duringRestart(Interval operation) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(restarts_.begin(), restarts_.end(), [&](const Restart& restart) {
    // A restart overlaps if it began by the operation's end and is either still open or ended at
    // or after its start. A restart from 5 s to 7 s overlaps an operation from 6 s to 9 s, but not
    // one from 8 s to 9 s.
    return restart.begins <= operation.end && (!restart.ends || *restart.ends >= operation.start);
  });
}

const Timeline::HostLife* Timeline::lifeOf(const std::string& name) const {
  const auto found = hostOfName_.find(name);
  return found == hostOfName_.end() ? nullptr : &hosts_[found->second];
}

bool Timeline::heldThroughout(const HostLife& life, Interval operation) {
  // Requires readiness by the operation's start and no kill before its end; a host never ready is
  // never required.
  return life.ready && *life.ready <= operation.start &&
         (!life.killed || operation.end <= *life.killed);
}

Presence Timeline::presence(const std::string& name, Interval operation) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(permanentNames_.begin(), permanentNames_.end(), name) != permanentNames_.end()) {
    return Presence::kMustBeFound;
  }
  const HostLife* life = lifeOf(name);
  if (life == nullptr) return Presence::kMustBeAbsent;
  // A host killed at 100 s counts as absent for operations starting at 110 s or later, even if it
  // was never seen gone.
  if ((life->gone && *life->gone <= operation.start) ||
      (life->killed && *life->killed + kDroppingLimit <= operation.start)) {
    return Presence::kMustBeAbsent;
  }
  return heldThroughout(*life, operation) ? Presence::kMustBeFound : Presence::kEither;
}

std::vector<std::string> Timeline::namesRequired(Interval operation) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names = permanentNames_;
  for (const HostLife& life : hosts_) {
    if (heldThroughout(life, operation)) {
      names.insert(names.end(), life.names.begin(), life.names.end());
    }
  }
  return names;
}

bool Timeline::killedBefore(const std::string& name, Instant end) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  const HostLife* life = lifeOf(name);
  return life != nullptr && life->killed && *life->killed <= end;
}

std::string Timeline::recentHostName(std::mt19937& random) const {
  constexpr size_t kRecent = 8;
  const std::lock_guard<std::mutex> lock(mutex_);
  if (hosts_.empty()) return "";
  const size_t recent = std::min(kRecent, hosts_.size());
  // Picks one of the last eight hosts at most, with offset 0 being the newest, then a random name
  // of that host.
  const HostLife& life = hosts_[hosts_.size() - 1 - random() % recent];
  return life.names[random() % life.names.size()];
}

int Timeline::restarts() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(restarts_.size());
}

double Timeline::restartSeconds() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  Clock::duration total{};
  for (const Restart& restart : restarts_) {
    // Restarts still under way add nothing to the total.
    if (restart.ends) total += *restart.ends - restart.begins;
  }
  return std::chrono::duration<double>(total).count();
}

}  // namespace soak
