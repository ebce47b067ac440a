/*
 * Runs one soak client thread that picks a random operation again and again until told to stop:
 * echo calls, calculator calls, lookups and listings against the service manager. Each answer is
 * judged against the Timeline, which says for a name and an interval whether it must be found or
 * must be absent, and whether a restart or a host kill overlaps. The verdict and duration of each
 * judged operation go into the Tally. The manager proxy is fetched lazily and kept across
 * operations, and lookUp feeds callEcho and callCalculator, which transact only when it returns an
 * object.
 */
#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "clients.h"
#include "ipc/IServiceManager.h"

namespace soak {

namespace {

// A name no host here registers, offered among the names a standalone lookup may pick.
constexpr const char* kNeverRegistered = "soak-never-registered";
// After a failure, a client waits this long before its next operation, as
// a real one would, instead of spinning through a restart.
constexpr std::chrono::milliseconds kPauseAfterFailure{10};

// Service names are ASCII here; anything else shows as '?', which no
// registered name holds.
std::string narrow(const ipc::String16& text) {
  std::string narrowed;
  for (size_t i = 0; i < text.size(); ++i) {
    // Each UTF-16 unit above 0x7F becomes one '?', so a name keeps its length: "café" becomes
    // "caf?".
    narrowed += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  }
  return narrowed;
}

// One per client thread, each with its own random stream, so a thread's sequence of operations
// depends only on its seed and on what the Timeline answers.
class LibraryClient {
 public:
  LibraryClient(const Timeline& timeline, Tally& tally, unsigned seed)
      : timeline_(timeline), tally_(tally), random_(seed) {}

  void runOnce();

 private:
  // Looks `name` up. Records the lookup as a check when it fails or finds
  // nothing, or always when `alone`; returns the object found, or null.
  ipc::sp<ipc::IBinder> lookUp(const std::string& name, bool alone);
  void callEcho(const std::string& name);
  void callCalculator();
  void list();
  bool haveManager();
  Outcome failure(Interval interval, const std::string& what, std::string* problem);

  const Timeline& timeline_;
  Tally& tally_;
  std::mt19937 random_;
  // Set by the first successful defaultServiceManager call and reused afterwards; it is never
  // cleared, because the socket outlives manager restarts.
  ipc::sp<ipc::IServiceManager> manager_;
};

void LibraryClient::runOnce() {
  // Rolls 0..19: 0-5 echo on "echo" (30%), 6-9 calc (20%), 10-12 echo on a recent churn host
  // (15%), 13-17 a standalone lookup (25%), 18-19 a listing (10%).
  const unsigned roll = random_() % 20;
  if (roll < 6) {
    callEcho("echo");
  } else if (roll < 10) {
    callCalculator();
  } else if (roll < 13) {
    const std::string name = timeline_.recentHostName(random_);
    // When the Timeline hands back an empty name, nothing is done this round.
    if (!name.empty()) callEcho(name);
  } else if (roll < 18) {
    // The fifth entry is drawn every time this branch runs; when it is empty and index 4 is
    // picked, no lookup happens.
    const std::string names[] = {"echo", "calc", "mute", kNeverRegistered,
                                 timeline_.recentHostName(random_)};
    const std::string& name = names[random_() % 5];
    if (!name.empty()) lookUp(name, true);
  } else {
    list();
  }
}

bool LibraryClient::haveManager() {
  // Short-circuits on a proxy already held; otherwise it tries again on each call, so a failed
  // fetch is retried at the next operation.
  return manager_ != nullptr || ipc::defaultServiceManager(&manager_) == ipc::OK;
}

// A name missing from the manager's answers is expected during a restart
// only, until its host has registered again. The manager itself is never
// out of reach: the socket is held across restarts (manager_process.h),
// so a failure to reach it is unexpected whenever it happens.
Outcome LibraryClient::failure(Interval interval, const std::string& what, std::string* problem) {
  // Leaves *problem untouched when the interval overlaps a restart; callers pass an empty `what`
  // and replace both outcome and text when the answer is unexpected.
  if (timeline_.duringRestart(interval)) return Outcome::kDuringRestart;
  *problem = what;
  return Outcome::kUnexpected;
}

ipc::sp<ipc::IBinder> LibraryClient::lookUp(const std::string& name, bool alone) {
  // The interval brackets only the manager round trip, so the Timeline judges presence over
  // exactly that span.
  Interval interval{Clock::now(), {}};
  ipc::sp<ipc::IBinder> binder;
  // Stays NO_SERVICE_MANAGER when no proxy can be had, which lands in the unexpected branch below.
  ipc::status_t status = ipc::NO_SERVICE_MANAGER;
  if (haveManager()) status = manager_->findService(ipc::String16(name.c_str()), &binder);
  interval.end = Clock::now();
  std::string problem;
  Outcome outcome = Outcome::kRight;
  // A find while the name must be absent is wrong, a not-found while it must be found is wrong
  // unless a restart overlaps, any other failing status is unexpected, and every other pairing is
  // right.
  const Presence presence = timeline_.presence(name, interval);
  if (status == ipc::OK && presence == Presence::kMustBeAbsent) {
    outcome = Outcome::kWrong;
    problem = "found " + name + ", which no live host holds";
  } else if (status == ipc::NAME_NOT_FOUND && presence == Presence::kMustBeFound) {
    outcome = failure(interval, "", &problem);
    if (outcome == Outcome::kUnexpected) {
      outcome = Outcome::kWrong;
      problem = "did not find " + name + ", registered throughout";
    }
  } else if (status != ipc::OK && status != ipc::NAME_NOT_FOUND) {
    outcome = Outcome::kUnexpected;
    problem = "looking up " + name + ": " + ipc::statusName(status);
  }
  // Pauses on every outcome that is not right, kDuringRestart included.
  if (outcome != Outcome::kRight) std::this_thread::sleep_for(kPauseAfterFailure);
  // A successful lookup inside a call is not recorded, since the call that follows is; any failed
  // or not-found lookup is recorded as a check even then.
  if (alone || status != ipc::OK || outcome != Outcome::kRight) {
    tally_.record(Operation::kCheck, outcome, interval.end - interval.start, problem);
  }
  // Hands back the object only on a right find, so callers transact only with names the Timeline
  // agreed could be there.
  return status == ipc::OK && outcome == Outcome::kRight ? binder : nullptr;
}

void LibraryClient::callEcho(const std::string& name) {
  const ipc::sp<ipc::IBinder> echo = lookUp(name, false);
  if (echo == nullptr) return;
  // A write that fails marks the parcel, and the call then fails with it.
  ipc::Parcel data;
  ipc::Parcel reply;
  (void)data.writeInt32(static_cast<int32_t>(random_()));
  (void)data.writeString16(ipc::String16(std::to_string(random_()).c_str()));
  const auto start = Clock::now();
  const ipc::status_t status = echo->sendTransaction(1, data, &reply);
  const auto end = Clock::now();
  Outcome outcome = Outcome::kRight;
  std::string problem;
  if (status != ipc::OK) {
    // A failed transaction is excused only when the Timeline shows the name's host was killed
    // before the call ended.
    outcome = timeline_.killedBefore(name, end) ? Outcome::kHostKilled : Outcome::kUnexpected;
    problem = "calling " + name + ": " + ipc::statusName(status);
  } else if (reply.dataSize() != data.dataSize() ||
             !std::equal(data.data(), data.data() + data.dataSize(), reply.data())) {
    outcome = Outcome::kWrong;
    problem = name + " answered " + std::to_string(reply.dataSize()) + " bytes unlike the " +
              std::to_string(data.dataSize()) + " it was sent";
  }
  tally_.record(Operation::kCall, outcome, end - start, problem);
}

void LibraryClient::callCalculator() {
  const ipc::sp<ipc::IBinder> calc = lookUp("calc", false);
  if (calc == nullptr) return;
  const auto left = static_cast<int32_t>(random_());
  const auto right = static_cast<int32_t>(random_());
  // Summed as unsigned so it wraps without signed overflow: 2147483647 + 1 gives -2147483648,
  // which is what the reply must equal.
  const auto sum = static_cast<int32_t>(static_cast<uint32_t>(left) + static_cast<uint32_t>(right));
  ipc::Parcel data;  // as in callEcho, a failed write fails the call
  ipc::Parcel reply;
  (void)data.writeInterfaceToken(ipc::String16("demo.ICalculator"));
  (void)data.writeInt32(left);
  (void)data.writeInt32(right);
  const auto start = Clock::now();
  const ipc::status_t status = calc->sendTransaction(1, data, &reply);
  const auto end = Clock::now();
  int32_t answer = 0;
  Outcome outcome = Outcome::kRight;
  std::string problem;
  if (status != ipc::OK) {
    // No kill excuse here, unlike callEcho: "calc" is only ever looked up by that one name.
    outcome = Outcome::kUnexpected;
    problem = std::string("calling calc: ") + ipc::statusName(status);
  } else if (reply.dataSize() != 4 || reply.readInt32(&answer) != ipc::OK || answer != sum) {
    outcome = Outcome::kWrong;
    problem = "calc: " + std::to_string(left) + " + " + std::to_string(right) + " came back as " +
              std::to_string(answer);
  }
  tally_.record(Operation::kCall, outcome, end - start, problem);
}

void LibraryClient::list() {
  Interval interval{Clock::now(), {}};
  ipc::Vector<ipc::String16> names;
  ipc::status_t status = ipc::NO_SERVICE_MANAGER;
  if (haveManager()) status = manager_->enumerateServices(&names);
  interval.end = Clock::now();
  std::string problem;
  Outcome outcome = Outcome::kRight;
  if (status != ipc::OK) {
    outcome = Outcome::kUnexpected;
    problem = std::string("listing: ") + ipc::statusName(status);
  } else if (std::adjacent_find(names.begin(), names.end(), [](const auto& a, const auto& b) {
               // Testing !(a < b) on each adjacent pair catches both a descent and an equal pair,
               // so {"calc","calc"} fails as well as {"echo","calc"}.
               return !(a < b);
             }) != names.end()) {
    outcome = Outcome::kWrong;
    problem = "the listing is not sorted, or holds a name twice";
  } else {
    std::vector<std::string> listed;
    for (const auto& name : names) listed.push_back(narrow(name));
    for (const auto& name : listed) {
      // No break here, so when several stray names are listed the last one is the one reported.
      if (timeline_.presence(name, interval) == Presence::kMustBeAbsent) {
        outcome = Outcome::kWrong;
        problem = "the listing holds " + name + ", which no live host holds";
      }
    }
    for (const auto& name : timeline_.namesRequired(interval)) {
      // Stops at the first wrong or excused verdict, so one listing yields one outcome.
      if (outcome != Outcome::kRight) break;
      if (std::find(listed.begin(), listed.end(), name) != listed.end()) continue;
      outcome = failure(interval, "", &problem);
      if (outcome == Outcome::kUnexpected) {
        outcome = Outcome::kWrong;
        problem = "the listing lacks " + name + ", registered throughout";
      }
    }
  }
  tally_.record(Operation::kList, outcome, interval.end - interval.start, problem);
  if (outcome != Outcome::kRight) std::this_thread::sleep_for(kPauseAfterFailure);
}

}  // namespace

// `stop` is checked once per operation, so an operation already in flight finishes and is recorded
// first.
void runLibraryClient(const Timeline& timeline, Tally& tally, const std::atomic<bool>& stop,
                      unsigned seed) {
  LibraryClient client(timeline, tally, seed);
  while (!stop) client.runOnce();
}

}  // namespace soak
