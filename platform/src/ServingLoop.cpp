#include "ServingLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

namespace ipc::wire {

namespace {

// At most this much is read from one connection per event, and at most
// this many of its frames are handled per turn; a connection with frames
// left over waits for its next turn behind every other ready connection,
// so that one busy peer cannot monopolise the loop.
constexpr size_t kReadChunk = size_t{16} * 1024;
constexpr int kFramesPerTurn = 64;
constexpr int kAcceptsPerEvent = 64;
// Out of descriptors: stop accepting for this long rather than spin.
constexpr std::chrono::milliseconds kAcceptPause{100};
// The loop's own buffers are given back when they grow past this.
constexpr size_t kLoopBufferKeep = 2 * kMaxFrameSize;

// Event keys: a connection's is its id; the others carry a tag in the top
// byte (ids never get there).
constexpr int kTagShift = 56;
enum KeyTag : uint64_t { kConnectionTag = 0, kWakeTag = 1, kListenerTag = 2, kWatchedTag = 3 };
uint64_t keyOf(KeyTag tag, size_t index) { return (uint64_t{tag} << kTagShift) | index; }
KeyTag tagOf(uint64_t key) { return static_cast<KeyTag>(key >> kTagShift); }
size_t indexOf(uint64_t key) { return static_cast<size_t>(key & ((uint64_t{1} << kTagShift) - 1)); }

void release(std::vector<uint8_t>* buffer) { std::vector<uint8_t>().swap(*buffer); }

// Sends without blocking and without SIGPIPE: bytes taken, 0 when the
// socket is full, -1 (errno set) on failure.
ssize_t sendSome(int fd, const uint8_t* bytes, size_t size) {
  while (true) {
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -1;
  }
}

bool isOutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

std::vector<uint8_t>& Connection::replies() {
  return loop_->current_ == this && output_.empty() ? loop_->staging_ : output_;
}

ServingLoop::ServingLoop(const ServingLimits& limits)
    : limits_(fitToDescriptorLimit(limits)), ownUid_(geteuid()), accounts_(limits_) {}

ServingLoop::~ServingLoop() {
  for (auto& [id, connection] : connections_) {
    if (!connection->closed()) ::close(connection->fd_);
  }
  for (const Listener& listener : listeners_) ::close(listener.fd);
  for (int fd : {wakeRead_, wakeWrite_}) {
    if (fd >= 0) ::close(fd);
  }
}

status_t ServingLoop::open() {
  if (wakeRead_ >= 0) return OK;
  int result = poller_.open();
  if (result < 0) return statusFromErrno(-result);
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) < 0) return statusFromErrno(errno);
  wakeRead_ = pipeFds[0];
  wakeWrite_ = pipeFds[1];
  result = poller_.add(wakeRead_, EPOLLIN, keyOf(kWakeTag, 0));
  if (result < 0) return statusFromErrno(-result);
  scratch_.resize(kReadChunk);
  return OK;
}

status_t ServingLoop::addListener(int listener, FrameHandler* handler) {
  const int result = poller_.add(listener, EPOLLIN, keyOf(kListenerTag, listeners_.size()));
  if (result < 0) {
    ::close(listener);
    return statusFromErrno(-result);
  }
  listeners_.push_back({listener, handler, false});
  return OK;
}

Connection* ServingLoop::adopt(int fd, FrameHandler* handler) {
  PeerCredentials peer;
  peerCredentials(fd, &peer);  // for the record only: the peer is trusted
  return addConnection(fd, peer, true, handler);
}

status_t ServingLoop::watch(int fd, std::function<void()> onReadable) {
  const int result = poller_.add(fd, EPOLLIN, keyOf(kWatchedTag, watched_.size()));
  if (result < 0) return statusFromErrno(-result);
  watched_.emplace_back(fd, std::move(onReadable));
  return OK;
}

void ServingLoop::schedule(Deadline when, std::function<void()> task) {
  timers_.emplace(when, std::move(task));
}

status_t ServingLoop::run() {
  status_t status = OK;
  while (!stopRequested_.load()) {
    const int count = poller_.wait(msUntilNextWake());
    if (count < 0) {
      status = statusFromErrno(-count);
      break;
    }
    for (const epoll_event& event : poller_.ready()) dispatch(event);
    serveBacklog();
    runDueTimers();
    expireFrameDeadlines();
    resumeAccepting();
    closed_.clear();
  }
  stopRequested_ = false;
  return status;
}

void ServingLoop::stop() {
  stopRequested_ = true;
  if (wakeWrite_ >= 0) {
    const char byte = 0;
    // A full pipe already wakes the loop, so a failed write loses nothing.
    [[maybe_unused]] ssize_t ignored = write(wakeWrite_, &byte, 1);
  }
}

void ServingLoop::dispatch(const epoll_event& event) {
  const uint64_t key = event.data.u64;
  switch (tagOf(key)) {
    case kConnectionTag: {
      Connection* connection = find(key);
      if (connection != nullptr) serve(*connection, event.events);
      break;
    }
    case kWakeTag: {
      char drain[64];
      while (read(wakeRead_, drain, sizeof drain) > 0) {
      }
      break;
    }
    case kListenerTag:
      acceptConnections(listeners_[indexOf(key)]);
      break;
    case kWatchedTag:
      watched_[indexOf(key)].second();
      break;
  }
}

int ServingLoop::msUntilNextWake() const {
  std::optional<Deadline> next;
  auto consider = [&next](Deadline when) {
    if (!next || when < *next) next = when;
  };
  if (!backlog_.empty()) return 0;
  if (!timers_.empty()) consider(timers_.begin()->first);
  if (!frameDeadlines_.empty()) consider(frameDeadlines_.begin()->first);
  for (const Listener& listener : listeners_) {
    if (listener.paused) consider(acceptResumesAt_);
  }
  if (!next) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return wait.count() > 0 ? static_cast<int>(std::min<int64_t>(wait.count(), 60000)) : 0;
}

void ServingLoop::runDueTimers() {
  while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
    std::function<void()> task = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    task();
  }
}

void ServingLoop::expireFrameDeadlines() {
  const Deadline now = Clock::now();
  while (!frameDeadlines_.empty() && frameDeadlines_.begin()->first <= now) {
    Connection* connection = find(frameDeadlines_.begin()->second);
    frameDeadlines_.erase(frameDeadlines_.begin());
    if (connection == nullptr) continue;
    connection->frameDeadline_ = {};
    CloseEvent why;
    why.reason = CloseReason::kFrameTimeout;
    why.status = TIMED_OUT;
    closeMalformed(*connection, why);
  }
}

void ServingLoop::resumeAccepting() {
  if (Clock::now() < acceptResumesAt_) return;
  for (size_t index = 0; index < listeners_.size(); ++index) {
    Listener& listener = listeners_[index];
    if (!listener.paused) continue;
    listener.paused = false;
    poller_.modify(listener.fd, EPOLLIN, keyOf(kListenerTag, index));
  }
}

void ServingLoop::acceptConnections(Listener& listener) {
  for (int accepted = 0; accepted < kAcceptsPerEvent; ++accepted) {
    const int fd = acceptFrom(listener.fd);
    if (fd == -EAGAIN || fd == -EWOULDBLOCK) return;
    if (fd < 0 && isOutOfDescriptors(-fd)) {
      const size_t index = static_cast<size_t>(&listener - listeners_.data());
      poller_.modify(listener.fd, 0, keyOf(kListenerTag, index));
      listener.paused = true;
      acceptResumesAt_ = Clock::now() + kAcceptPause;
      listener.handler->onAcceptPaused(statusFromErrno(-fd));
      return;
    }
    if (fd < 0) continue;  // the peer gave up before it was accepted
    PeerCredentials peer;
    const int credentials = peerCredentials(fd, &peer);
    if (credentials < 0) {
      // Without its user, no limit could be applied to the peer.
      ::close(fd);
      listener.handler->onRefused(peer, statusFromErrno(-credentials));
      continue;
    }
    const bool privileged = peer.uid == 0 || peer.uid == ownUid_;
    if (!privileged && !accounts_.admit(peer.uid)) {
      refuse(fd, peer, listener.handler);
      continue;
    }
    addConnection(fd, peer, privileged, listener.handler);
  }
}

void ServingLoop::refuse(int fd, const PeerCredentials& peer, FrameHandler* handler) {
  std::vector<uint8_t> why;
  handler->appendStatusFrame(LIMIT_EXCEEDED, &why);
  sendSome(fd, why.data(), why.size());
  ::close(fd);
  handler->onRefused(peer, LIMIT_EXCEEDED);
}

Connection* ServingLoop::addConnection(int fd, const PeerCredentials& peer, bool privileged,
                                       FrameHandler* handler) {
  std::unique_ptr<Connection> owned(new Connection(this, fd, nextId_++, peer, privileged, handler));
  Connection* connection = owned.get();
  if (poller_.add(fd, EPOLLIN, connection->key()) < 0) {
    if (!privileged) accounts_.release(peer.uid);
    ::close(fd);
    return nullptr;
  }
  connection->watchedEvents_ = EPOLLIN;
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
  // Frames held back go on first (one turn of them), before anything new
  // is read.
  bool healthy = flush(connection);
  if (healthy) {
    handleHeldFrames(connection);
    healthy = connection.closed() || flush(connection);
  }
  if (healthy && !connection.closed() && (events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
    if (mayRead(connection)) {
      if (readOnce(connection)) healthy = flush(connection);
    } else if (events & (EPOLLHUP | EPOLLERR)) {
      close(connection, CloseEvent::peerClosed());  // gone while not being read
    }
  }
  if (!healthy && !connection.closed()) closeOnError(connection, errno);
  current_ = nullptr;
  staging_.clear();
  if (staging_.capacity() > kLoopBufferKeep) release(&staging_);
  if (!connection.closed()) settle(connection);
}

void ServingLoop::serveBacklog() {
  std::vector<ConnectionId> turn;
  turn.swap(backlog_);
  for (ConnectionId id : turn) {
    Connection* connection = find(id);
    if (connection == nullptr) continue;
    connection->queued_ = false;
    serve(*connection, 0);
  }
}

bool ServingLoop::readOnce(Connection& connection) {
  // The scratch buffer is free unless another connection's frames, read
  // into it, are being handled right now (a handler waiting on an adopted
  // connection).
  const bool scratch =
      connection.input_.empty() && (current_ == nullptr || current_ == &connection);
  uint8_t* into = scratch_.data();
  size_t want = kReadChunk;
  const size_t held = connection.input_.size();
  if (!scratch) {
    // Straight into the connection's buffer, and only what the frame it
    // holds still lacks (or its header), so the buffer never outgrows the
    // frame.
    const FrameScan scan = scanFrame(connection.input_.data(), held);
    if (held < kFrameHeaderSize) {
      want = kFrameHeaderSize - held;
    } else {
      want = scan.frameSize > held ? scan.frameSize - held : 0;
    }
    if (want == 0) {  // a whole frame, or a malformed header, is held already
      handleHeldFrames(connection);
      return !connection.closed();
    }
    if (scan.frameSize > held) connection.input_.reserve(scan.frameSize);
    connection.input_.resize(held + want);
    into = connection.input_.data() + held;
  }
  ssize_t received;
  do {
    received = recv(connection.fd_, into, want, MSG_DONTWAIT);
  } while (received < 0 && errno == EINTR);
  if (!scratch)
    connection.input_.resize(held + static_cast<size_t>(std::max<ssize_t>(received, 0)));
  if (received == 0) {
    flush(connection);  // replies to earlier frames still go out
    close(connection, CloseEvent::peerClosed());
    return false;
  }
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    closeOnError(connection, errno);
    return false;
  }
  if (scratch) {
    const auto size = static_cast<size_t>(received);
    const size_t consumed = handleFrames(connection, scratch_.data(), size);
    if (!connection.closed()) keepLeftover(connection, scratch_.data() + consumed, size - consumed);
  } else {
    handleHeldFrames(connection);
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
      why.status = connection.handler_->onFrame(connection, scan.frame);
      why.frameType = scan.frame.type;
      offset += scan.frameSize;
    }
    if (connection.closed()) return size;
    if (why.status != OK) {
      closeMalformed(connection, why);
      return size;
    }
  }
  return offset;
}

void ServingLoop::handleHeldFrames(Connection& connection) {
  std::vector<uint8_t>& input = connection.input_;
  if (input.empty()) return;
  const size_t consumed = handleFrames(connection, input.data(), input.size());
  if (connection.closed()) return;
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(consumed));
  if (input.empty()) release(&input);
}

void ServingLoop::keepLeftover(Connection& connection, const uint8_t* bytes, size_t size) {
  if (size == 0) return;
  // Room for the whole frame at once when its header is in: the buffer
  // then never grows again for it.
  const FrameScan scan = scanFrame(bytes, size);
  connection.input_.reserve(std::max(size, scan.frameSize));
  connection.input_.assign(bytes, bytes + size);
}

void ServingLoop::closeMalformed(Connection& connection, const CloseEvent& why) {
  connection.handler_->appendStatusFrame(why.status, &connection.replies());
  flush(connection);  // the peer is told why, as far as its socket takes it
  close(connection, why);
}

void ServingLoop::closeOnError(Connection& connection, int error) {
  close(connection, CloseEvent::peerClosed(error));
}

bool ServingLoop::flush(Connection& connection) {
  if (current_ == &connection && !staging_.empty()) {
    const ssize_t sent = sendSome(connection.fd_, staging_.data(), staging_.size());
    if (sent < 0) return false;
    // The staging buffer is used only while the connection's own output is
    // empty, so what the socket did not take goes there in order.
    connection.output_.assign(staging_.begin() + sent, staging_.end());
    staging_.clear();
  }
  while (connection.unsentOutput() > 0) {
    const ssize_t sent =
        sendSome(connection.fd_, connection.output_.data() + connection.outputSent_,
                 connection.unsentOutput());
    if (sent < 0) return false;
    if (sent == 0) return true;
    connection.outputSent_ += static_cast<size_t>(sent);
  }
  release(&connection.output_);
  connection.outputSent_ = 0;
  return true;
}

bool ServingLoop::repliesBlocked(const Connection& connection) const {
  size_t unread = connection.unsentOutput();
  if (current_ == &connection) unread += staging_.size();
  return unread >= limits_.unreadRepliesPerConnection;
}

bool ServingLoop::holdsWholeFrame(const Connection& connection) const {
  const std::vector<uint8_t>& input = connection.input_;
  return !input.empty() && scanFrame(input.data(), input.size()).status != FrameStatus::kNeedMore;
}

bool ServingLoop::mayRead(const Connection& connection) const {
  if (repliesBlocked(connection) || holdsWholeFrame(connection)) return false;
  if (connection.privileged_ || accounts_.mayBuffer(connection.peer_.uid)) return true;
  // A frame whose room is reserved (and charged) already may be completed
  // over budget: that costs no more memory and lets the frame, and then its
  // buffer, go.
  const std::vector<uint8_t>& input = connection.input_;
  const FrameScan scan = scanFrame(input.data(), input.size());
  return scan.status == FrameStatus::kNeedMore && scan.frameSize > 0 &&
         input.capacity() >= scan.frameSize;
}

void ServingLoop::settle(Connection& connection) {
  const bool shrunk = charge(connection);
  armFrameDeadline(connection);
  watch(connection);
  if (shrunk) resumePausedConnections();
}

bool ServingLoop::charge(Connection& connection) {
  const size_t held = connection.heldBytes();
  const bool shrunk = held < connection.charged_;
  if (!connection.privileged_) {
    accounts_.charge(connection.peer_.uid, static_cast<std::ptrdiff_t>(held) -
                                               static_cast<std::ptrdiff_t>(connection.charged_));
  }
  connection.charged_ = held;
  return shrunk;
}

void ServingLoop::armFrameDeadline(Connection& connection) {
  // A frame cut off in the middle has until its deadline to be completed.
  const std::vector<uint8_t>& input = connection.input_;
  const bool partial =
      !input.empty() && scanFrame(input.data(), input.size()).status == FrameStatus::kNeedMore;
  const bool armed = connection.frameDeadline_ != Deadline{};
  if (partial && !armed) {
    connection.frameDeadline_ = Clock::now() + limits_.frameTimeout;
    frameDeadlines_.emplace(connection.frameDeadline_, connection.id_);
  } else if (!partial && armed) {
    frameDeadlines_.erase({connection.frameDeadline_, connection.id_});
    connection.frameDeadline_ = {};
  }
}

void ServingLoop::watch(Connection& connection) {
  const bool readable = mayRead(connection);
  const bool overBudget = !readable && !repliesBlocked(connection) && !holdsWholeFrame(connection);
  if (overBudget != connection.pausedForBudget_) {
    connection.pausedForBudget_ = overBudget;
    if (overBudget) {
      pausedForBudget_.insert(connection.id_);
    } else {
      pausedForBudget_.erase(connection.id_);
    }
  }
  // Held frames (or a malformed header) get their next turn from the
  // backlog, unless replies must be taken first.
  if (holdsWholeFrame(connection) && !repliesBlocked(connection) && !connection.queued_) {
    connection.queued_ = true;
    backlog_.push_back(connection.id_);
  }
  const uint32_t events = (readable ? uint32_t{EPOLLIN} : 0u) |
                          (connection.unsentOutput() > 0 ? uint32_t{EPOLLOUT} : 0u);
  if (events != connection.watchedEvents_) {
    poller_.modify(connection.fd_, events, connection.key());
    connection.watchedEvents_ = events;
  }
}

void ServingLoop::resumePausedConnections() {
  if (pausedForBudget_.empty()) return;
  const std::vector<ConnectionId> paused(pausedForBudget_.begin(), pausedForBudget_.end());
  for (ConnectionId id : paused) {
    Connection* connection = find(id);
    if (connection != nullptr && accounts_.mayBuffer(connection->peer_.uid)) watch(*connection);
  }
}

void ServingLoop::close(Connection& connection, const CloseEvent& why) {
  if (connection.closed()) return;
  // Closing the descriptor takes it out of the epoll set as well; the
  // explicit removal only makes that independent of other references to
  // the socket, so its failure changes nothing.
  static_cast<void>(poller_.remove(connection.fd_));
  ::close(connection.fd_);
  connection.fd_ = -1;
  if (connection.frameDeadline_ != Deadline{}) {
    frameDeadlines_.erase({connection.frameDeadline_, connection.id_});
  }
  pausedForBudget_.erase(connection.id_);
  if (current_ == &connection) staging_.clear();
  release(&connection.input_);
  release(&connection.output_);
  if (!connection.privileged_) {
    accounts_.release(connection.peer_.uid);
    accounts_.charge(connection.peer_.uid, -static_cast<std::ptrdiff_t>(connection.charged_));
  }
  const bool freed = connection.charged_ > 0;
  connection.charged_ = 0;
  auto owned = connections_.find(connection.id_);
  closed_.push_back(std::move(owned->second));
  connections_.erase(owned);
  connection.handler_->onClosed(connection, why);
  if (freed) resumePausedConnections();
}

bool ServingLoop::closeIfHungUp(Connection& connection) {
  if (connection.closed()) return true;
  pollfd entry{connection.fd_, POLLRDHUP, 0};
  if (poll(&entry, 1, 0) != 1 || !(entry.revents & (POLLHUP | POLLRDHUP | POLLERR))) return false;
  close(connection, CloseEvent::peerClosed());
  return true;
}

void ServingLoop::sendQueued(Connection& connection) {
  if (connection.closed()) return;
  if (!flush(connection)) {
    closeOnError(connection, errno);
    return;
  }
  settle(connection);
}

status_t ServingLoop::serveUntil(Connection& connection, Deadline deadline,
                                 const std::function<bool()>& done) {
  while (!done()) {
    if (connection.closed()) return DEAD_OBJECT;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (wait.count() <= 0) return TIMED_OUT;
    if (!flush(connection)) {
      closeOnError(connection, errno);
      return DEAD_OBJECT;
    }
    if (holdsWholeFrame(connection)) {  // frames left over from the last turn
      handleHeldFrames(connection);
      continue;
    }
    pollfd ready{connection.fd_,
                 static_cast<short>(POLLIN | (connection.unsentOutput() > 0 ? POLLOUT : 0)), 0};
    const int count = poll(&ready, 1, static_cast<int>(std::min<int64_t>(wait.count(), 60000)));
    if (count > 0 && (ready.revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!readOnce(connection)) return DEAD_OBJECT;
    }
    if (!connection.closed()) settle(connection);
  }
  return OK;
}

}  // namespace ipc::wire
