// The serving loop itself. Where each rule of ServingLimits and each
// promise of the loop is kept:
//
//   per-user connections  admit(): UserAccounts::admit(), refused by
//                         Listener::refuse() with LIMIT_EXCEEDED
//   byte budgets          settle(): UserCharge::hold() charges what a
//                         connection holds; waitingFor() stops reading a
//                         user over budget (Waiting::kBudget), and
//                         resumePausedConnections(), from run(), reads it
//                         again once a charge has shrunk (settle(), close())
//   unread replies        repliesBlocked(), checked by handleFrames() and
//                         waitingFor() (Waiting::kReader)
//   frame deadline        settle(): LoopTimers::startFrameDeadline() from a
//                         frame's first byte; expireFrameDeadlines()
//                         answers TIMED_OUT and closes
//   fair turns            handleFrames(): kFramesPerTurn frames per turn,
//                         the rest held back (Waiting::kTurn) for
//                         serveBacklog(); readOnce(): kReadChunk per read
//   accept pause          acceptConnections(): Listener::pause() on an
//                         error that persists; resumeAccepting()
//   peers told why        Listener::refuse() and closeTelling()
//   poller failures       fail() ends run() for a listener; rearm() and
//                         admit() close or refuse the connection
#include "ServingLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <tuple>

namespace ipc::wire {

namespace {

// At most this much is read from one connection per event, and at most
// this many of its frames are handled per turn; a connection with frames
// left over waits for its next turn behind every other ready connection,
// so that one busy peer cannot monopolise the loop.
constexpr size_t kReadChunk = size_t{16} * 1024;
constexpr int kFramesPerTurn = 64;
constexpr int kAcceptsPerEvent = 64;
// Accepting fails for a reason that persists (out of descriptors): stop
// accepting for this long rather than spin.
constexpr std::chrono::milliseconds kAcceptPause{100};
// The loop's own buffers are given back when they grow past this.
constexpr size_t kLoopBufferKeep = 2 * kMaxFrameSize;
// The longest single wait of epoll or poll (an int of milliseconds).
constexpr int64_t kLongestWaitMs = 60000;

// Event keys: a connection's is its id; the others carry a tag in the top
// byte (ids never get there).
constexpr int kTagShift = 56;
enum KeyTag : uint64_t { kConnectionTag = 0, kWakeTag = 1, kListenerTag = 2, kWatchedTag = 3 };
uint64_t keyOf(KeyTag tag, size_t index) { return (uint64_t{tag} << kTagShift) | index; }
KeyTag tagOf(uint64_t key) { return static_cast<KeyTag>(key >> kTagShift); }
size_t indexOf(uint64_t key) { return static_cast<size_t>(key & ((uint64_t{1} << kTagShift) - 1)); }

int msUntil(Deadline when) {
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(wait.count(), 0, kLongestWaitMs));
}

}  // namespace

ServingLoop::ServingLoop(const ServingLimits& limits)
    : limits_(fitToDescriptorLimit(limits)), ownUid_(geteuid()), accounts_(limits_) {}

ServingLoop::~ServingLoop() {
  // The connections close themselves, giving their charges back before
  // the accounts go (UserAccounts checks that they do).
  connections_.clear();
  closed_.clear();
  for (int fd : {wakeRead_, wakeWrite_.load()}) {
    if (fd >= 0) ::close(fd);
  }
}

status_t ServingLoop::open() {
  if (wakeRead_ >= 0) return OK;
  int result = poller_.open();
  if (result < 0) return statusFromErrno(-result);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) < 0) return statusFromErrno(errno);
  result = poller_.add(pipeFds[0], EPOLLIN, keyOf(kWakeTag, 0));
  if (result < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return statusFromErrno(-result);
  }
  scratch_.resize(kReadChunk);
  wakeRead_ = pipeFds[0];
  wakeWrite_.store(pipeFds[1]);
  return OK;
}

status_t ServingLoop::addListener(int listener, FrameHandler* handler) {
  const uint64_t key = keyOf(kListenerTag, listeners_.size());
  const int result = poller_.add(listener, EPOLLIN, key);
  if (result < 0) {
    ::close(listener);
    return statusFromErrno(-result);
  }
  listeners_.push_back(std::make_unique<Listener>(listener, handler, key));
  return OK;
}

Connection* ServingLoop::adopt(int fd, FrameHandler* handler) {
  PeerCredentials peer;
  // For the record only: the peer is trusted, and unknown credentials
  // change nothing.
  (void)peerCredentials(fd, &peer);
  int error = 0;
  Connection* connection = addConnection(fd, peer, true, UserCharge(), handler, &error);
  if (connection == nullptr) ::close(fd);
  return connection;
}

status_t ServingLoop::watch(int fd, std::function<void()> onReadable) {
  const int result = poller_.add(fd, EPOLLIN, keyOf(kWatchedTag, watched_.size()));
  if (result < 0) return statusFromErrno(-result);
  watched_.emplace_back(fd, std::move(onReadable));
  return OK;
}

TaskId ServingLoop::schedule(Deadline when, std::function<void()> task) {
  return timers_.schedule(when, std::move(task));
}

void ServingLoop::cancel(TaskId id) { timers_.cancel(id); }

status_t ServingLoop::run() {
  while (!stopRequested_.load() && failure_ == OK) {
    const int count = poller_.wait(msUntilNextWake());
    if (count < 0) {
      fail(statusFromErrno(-count));
      break;
    }
    for (const epoll_event& event : poller_.ready()) dispatch(event);
    serveBacklog();
    timers_.runDue(Clock::now());
    expireFrameDeadlines();
    resumePausedConnections();
    resumeAccepting();
    closed_.clear();
  }
  stopRequested_ = false;
  return std::exchange(failure_, OK);
}

void ServingLoop::stop() {
  stopRequested_ = true;
  const int wakeWrite = wakeWrite_.load();
  if (wakeWrite >= 0) {
    const char byte = 0;
    // A full pipe already wakes the loop, so a failed write loses nothing.
    // (Kept in a variable: the C library insists that it be looked at.)
    const ssize_t written = write(wakeWrite, &byte, 1);
    (void)written;
  }
}

void ServingLoop::fail(status_t status) {
  if (failure_ == OK) failure_ = status;
}

void ServingLoop::dispatch(const epoll_event& event) {
  const uint64_t key = event.data.u64;
  switch (tagOf(key)) {
    case kConnectionTag: {
      Connection* connection = find(key);
      if (connection != nullptr) serve(*connection, event.events);
      break;
    }
    case kWakeTag:
      drainWakeUps();
      break;
    case kListenerTag:
      acceptConnections(*listeners_[indexOf(key)]);
      break;
    case kWatchedTag:
      watched_[indexOf(key)].second();
      break;
  }
}

void ServingLoop::drainWakeUps() {
  char drain[64];
  while (read(wakeRead_, drain, sizeof drain) > 0) {
  }
}

int ServingLoop::msUntilNextWake() const {
  if (!backlog_.empty()) return 0;
  std::optional<Deadline> next = timers_.next();
  for (const auto& listener : listeners_) {
    if (listener->paused() && (!next || listener->resumesAt() < *next))
      next = listener->resumesAt();
  }
  return next ? msUntil(*next) : -1;
}

void ServingLoop::acceptConnections(Listener& listener) {
  for (int accepted = 0; accepted < kAcceptsPerEvent; ++accepted) {
    int fd = -1;
    status_t why = OK;
    switch (listener.acceptOne(&fd, &why)) {
      case Listener::Accepted::kPeer:
        admit(listener, fd);
        break;
      case Listener::Accepted::kGaveUp:
        break;
      case Listener::Accepted::kNone:
        return;
      case Listener::Accepted::kStuck:
        if (const status_t paused = listener.pause(poller_, why, Clock::now() + kAcceptPause);
            paused != OK) {
          fail(paused);  // it would spin, or never accept again
        }
        return;
    }
  }
}

void ServingLoop::admit(Listener& listener, int fd) {
  PeerCredentials peer;
  const int credentials = peerCredentials(fd, &peer);
  if (credentials < 0) {
    // Without its user, no limit could be applied to the peer.
    listener.refuse(fd, peer, statusFromErrno(-credentials));
    return;
  }
  const bool privileged = peer.uid == 0 || peer.uid == ownUid_;
  std::optional<UserCharge> charge = privileged ? UserCharge() : accounts_.admit(peer.uid);
  if (!charge) {
    listener.refuse(fd, peer, LIMIT_EXCEEDED);
    return;
  }
  int error = 0;
  if (addConnection(fd, peer, privileged, std::move(*charge), listener.handler(), &error) ==
      nullptr) {
    listener.refuse(fd, peer, statusFromErrno(error));
  }
}

void ServingLoop::resumeAccepting() {
  const Deadline now = Clock::now();
  for (const auto& listener : listeners_) {
    if (const status_t resumed = listener->resumeIfDue(poller_, now); resumed != OK) {
      fail(resumed);  // it would never accept again
    }
  }
}

Connection* ServingLoop::addConnection(int fd, const PeerCredentials& peer, bool privileged,
                                       UserCharge charge, FrameHandler* handler, int* error) {
  const ConnectionId id = nextId_++;
  const int added = poller_.add(fd, EPOLLIN, id);
  if (added < 0) {
    *error = -added;
    return nullptr;
  }
  auto owned = std::make_unique<Connection>(fd, id, peer, privileged, std::move(charge), handler);
  Connection* connection = owned.get();
  connection->scheduling().watchedEvents = EPOLLIN;
  connections_.emplace(connection->id(), std::move(owned));
  handler->onOpened(*connection);
  return connection;
}

Connection* ServingLoop::find(ConnectionId id) {
  auto found = connections_.find(id);
  return found == connections_.end() ? nullptr : found->second.get();
}

void ServingLoop::serve(Connection& connection, uint32_t events) {
  current_ = &connection;
  connection.lend(&staging_);
  // Frames held back go on first (one turn of them), before anything new
  // is read.
  int error = connection.flush();
  if (error == 0) {
    handleHeldFrames(connection);
    if (!connection.closed()) error = connection.flush();
  }
  if (error == 0 && !connection.closed() && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    if (waitingFor(connection) == Waiting::kNothing) {
      if (readOnce(connection)) error = connection.flush();
    } else if (events & (EPOLLHUP | EPOLLERR)) {
      close(connection, CloseEvent::peerClosed());  // gone while not being read
    }
  }
  if (error != 0 && !connection.closed()) closeOnError(connection, error);
  connection.lend(nullptr);
  current_ = nullptr;
  staging_.clear();
  if (staging_.capacity() > kLoopBufferKeep) std::vector<uint8_t>().swap(staging_);
  if (!connection.closed()) settle(connection);
}

void ServingLoop::serveBacklog() {
  std::vector<ConnectionId> turn;
  turn.swap(backlog_);
  for (ConnectionId id : turn) {
    Connection* connection = find(id);
    if (connection == nullptr) continue;
    connection->scheduling().inBacklog = false;
    serve(*connection, 0);
  }
}

bool ServingLoop::readOnce(Connection& connection) {
  // The scratch buffer is free unless another connection's frames, read
  // into it, are being handled right now (a handler waiting on an adopted
  // connection).
  const bool scratchFree = current_ == nullptr || current_ == &connection;
  size_t size = 0;
  int error = 0;
  switch (connection.receive(scratchFree ? &scratch_ : nullptr, &size, &error)) {
    case Received::kScratch: {
      const size_t consumed = handleFrames(connection, scratch_.data(), size);
      if (!connection.closed()) connection.keep(scratch_.data() + consumed, size - consumed);
      break;
    }
    case Received::kHeld:
    case Received::kNoRoom:  // a whole frame, or a malformed header, is held already
      handleHeldFrames(connection);
      break;
    case Received::kNothing:
      break;
    case Received::kEnd:
      // Replies to earlier frames still go out, as far as the socket takes
      // them: the peer is gone either way.
      (void)connection.flush();
      close(connection, CloseEvent::peerClosed());
      break;
    case Received::kFailed:
      closeOnError(connection, error);
      break;
  }
  return !connection.closed();
}

size_t ServingLoop::handleFrames(Connection& connection, const uint8_t* bytes, size_t size) {
  size_t offset = 0;
  for (int handled = 0; handled < kFramesPerTurn && offset < size && !repliesBlocked(connection);
       ++handled) {
    const FrameScan scan = scanFrame(bytes + offset, size - offset);
    if (scan.status == FrameStatus::kNeedMore) break;
    CloseEvent why;
    why.reason = CloseReason::kMalformed;
    if (scan.status == FrameStatus::kBadMagic) {
      why.status = BAD_PARCEL;
      why.detail = "a frame without the magic number";
    } else if (scan.status == FrameStatus::kTooLarge) {
      why.status = TOO_LARGE;
      why.detail = "a frame of " + std::to_string(scan.announcedLength + kFrameHeaderSize) +
                   " bytes, over the limit of " + std::to_string(kMaxFrameSize);
    } else {
      why.status = connection.handler().onFrame(connection, scan.frame);
      why.frameType = scan.frame.type;
      offset += scan.frameSize;
    }
    if (connection.closed()) return size;
    if (why.status != OK) {
      closeTelling(connection, why);
      return size;
    }
  }
  return offset;
}

void ServingLoop::handleHeldFrames(Connection& connection) {
  const std::vector<uint8_t>& input = connection.inputBytes();
  if (input.empty()) return;
  const size_t consumed = handleFrames(connection, input.data(), input.size());
  if (!connection.closed()) connection.consume(consumed);
}

void ServingLoop::closeTelling(Connection& connection, const CloseEvent& why) {
  connection.handler().appendStatusFrame(why.status, &connection.outgoing());
  // As far as its socket takes it: the connection closes either way.
  (void)connection.flush();
  close(connection, why);
}

void ServingLoop::closeOnError(Connection& connection, int error) {
  close(connection, CloseEvent::peerClosed(error));
}

void ServingLoop::expireFrameDeadlines() {
  for (ConnectionId id : timers_.takeExpiredFrames(Clock::now())) {
    Connection* connection = find(id);
    if (connection == nullptr) continue;
    CloseEvent why;
    why.reason = CloseReason::kFrameTimeout;
    why.status = TIMED_OUT;
    closeTelling(*connection, why);
  }
}

bool ServingLoop::repliesBlocked(const Connection& connection) const {
  return connection.unsent() >= limits_.unreadRepliesPerConnection;
}

Waiting ServingLoop::waitingFor(const Connection& connection) const {
  if (repliesBlocked(connection)) return Waiting::kReader;
  const Input input = connection.input();
  if (input == Input::kWholeFrames || input == Input::kMalformed) return Waiting::kTurn;
  // A frame whose room is reserved (and charged) already may be completed
  // over budget: that costs no more memory and lets the frame, and then its
  // buffer, go.
  if (!connection.withinBudget() && !connection.holdsRoomForFrame()) {
    return Waiting::kBudget;
  }
  return Waiting::kNothing;
}

void ServingLoop::settle(Connection& connection) {
  const bool shrunk = connection.recharge();
  if (connection.midFrame()) {
    timers_.startFrameDeadline(connection.id(), Clock::now() + limits_.frameTimeout);
  } else {
    timers_.stopFrameDeadline(connection.id());
  }
  rearm(connection);
  if (shrunk) budgetFreed_ = true;
}

void ServingLoop::rearm(Connection& connection) {
  const Waiting waiting = waitingFor(connection);
  Connection::Scheduling& scheduling = connection.scheduling();
  if (waiting != scheduling.waiting) {
    if (scheduling.waiting == Waiting::kBudget) pausedForBudget_.erase(connection.id());
    if (waiting == Waiting::kBudget) pausedForBudget_.insert(connection.id());
    scheduling.waiting = waiting;
  }
  if (waiting == Waiting::kTurn && !scheduling.inBacklog) {
    scheduling.inBacklog = true;
    backlog_.push_back(connection.id());
  }
  const uint32_t events = (waiting == Waiting::kNothing ? uint32_t{EPOLLIN} : 0u) |
                          (connection.unsent() > 0 ? uint32_t{EPOLLOUT} : 0u);
  if (events == scheduling.watchedEvents) return;
  const int result = poller_.modify(connection.fd(), events, connection.id());
  if (result < 0) {
    // The poller would keep waking the loop for it, or never again.
    CloseEvent why;
    why.reason = CloseReason::kLoopFailed;
    why.status = statusFromErrno(-result);
    why.error = -result;
    closeTelling(connection, why);
    return;
  }
  scheduling.watchedEvents = events;
}

void ServingLoop::resumePausedConnections() {
  // Resuming closes the connections the poller will not rearm, which may
  // free more.
  while (budgetFreed_) {
    budgetFreed_ = false;
    const std::vector<ConnectionId> paused(pausedForBudget_.begin(), pausedForBudget_.end());
    for (ConnectionId id : paused) {
      Connection* connection = find(id);
      if (connection != nullptr && connection->withinBudget()) rearm(*connection);
    }
  }
}

void ServingLoop::close(Connection& connection, const CloseEvent& why) {
  if (connection.closed()) return;
  // Closing the descriptor takes it out of the epoll set as well; the
  // explicit removal only makes that independent of other references to
  // the socket, so its failure changes nothing.
  (void)poller_.remove(connection.fd());
  timers_.stopFrameDeadline(connection.id());
  pausedForBudget_.erase(connection.id());
  const bool freed = connection.close();
  auto owned = connections_.find(connection.id());
  closed_.push_back(std::move(owned->second));
  connections_.erase(owned);
  connection.handler().onClosed(connection, why);
  if (freed) budgetFreed_ = true;
}

bool ServingLoop::closeIfHungUp(Connection& connection) {
  if (connection.closed()) return true;
  pollfd entry{connection.fd(), POLLRDHUP, 0};
  if (poll(&entry, 1, 0) != 1 || !(entry.revents & (POLLHUP | POLLRDHUP | POLLERR))) return false;
  close(connection, CloseEvent::peerClosed());
  return true;
}

void ServingLoop::sendQueued(Connection& connection) {
  if (connection.closed()) return;
  if (const int error = connection.flush(); error != 0) {
    closeOnError(connection, error);
    return;
  }
  settle(connection);
}

}  // namespace ipc::wire
