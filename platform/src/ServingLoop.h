// The serving core of the platform: one thread, non-blocking sockets, one
// epoll set, shared by the service manager and every service host. It
// accepts connections, reads their bytes, cuts them into frames for a
// FrameHandler (the protocol), sends the replies the handler queues, and
// enforces every limit of ServingLimits on the way:
//
//   - a user's connections and buffered bytes are counted (UserAccounts);
//     a connection over its user's count is refused, a user over its byte
//     budget is not read until its buffers shrink;
//   - a connection whose replies pile up unread is not read either;
//   - a frame must arrive whole within the frame timeout;
//   - a peer refused or closed for any of these, or for a malformed frame,
//     is first told why with the protocol's status frame.
//
// Nothing blocks except epoll_wait(), so one slow, stalled or malicious
// peer never holds up the others. Bytes are read into one scratch buffer
// and replies gathered in one staging buffer per loop; a connection holds
// buffers of its own only for what is left over (a partial frame, replies
// the socket would not take), so an idle connection costs no buffer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Deadline.h"
#include "Frame.h"
#include "Poller.h"
#include "ServingLimits.h"
#include "UnixSocket.h"
#include "UserAccounts.h"
#include "ipc/Status.h"

namespace ipc::wire {

class ServingLoop;
class Connection;
using ConnectionId = uint64_t;

// Why a connection ended.
enum class CloseReason {
  kPeerClosed,    // the peer closed it (or reset it: `error` says so)
  kMalformed,     // a malformed frame (`status`, `detail` say which)
  kFrameTimeout,  // a frame did not arrive whole in time
  kByServer,      // the handler or the owner closed it
};
struct CloseEvent {
  CloseReason reason = CloseReason::kByServer;
  status_t status = OK;    // kMalformed, kFrameTimeout: what the peer was told
  int error = 0;           // kPeerClosed: errno of a failed read or write, 0 for EOF
  uint32_t frameType = 0;  // kMalformed by the handler: the type of the frame it refused
  std::string detail;      // kMalformed in the framing itself: what was wrong

  static CloseEvent peerClosed(int error = 0) {
    CloseEvent why;
    why.reason = CloseReason::kPeerClosed;
    why.error = error;
    return why;
  }
};

// A protocol served by the loop: the manager's, a host's transactions, a
// host's link to the manager.
class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // Handles one whole frame, queueing any reply on connection.replies().
  // OK goes on; any other status means the frame is malformed: the loop
  // tells the peer that status and closes the connection. `frame` points
  // into the loop's buffers and is valid during the call only.
  virtual status_t onFrame(Connection& connection, const FrameView& frame) = 0;
  // Appends the frame that tells this protocol's peer `status` (the reply
  // the peer waits for); nothing when the protocol has none.
  virtual void appendStatusFrame(status_t status, std::vector<uint8_t>* out) = 0;
  virtual void onOpened(Connection& /*connection*/) {}
  // Called once per connection, after its socket is closed.
  virtual void onClosed(Connection& /*connection*/, const CloseEvent& /*why*/) {}
  // A peer was refused at accept: LIMIT_EXCEEDED (its user, or all users,
  // at the connection limit; told so), or the system's error when its
  // credentials could not be read.
  virtual void onRefused(const PeerCredentials& /*peer*/, status_t /*why*/) {}
  // The listener ran out of descriptors (or memory) and pauses.
  virtual void onAcceptPaused(status_t /*why*/) {}
};

// One connection of a loop, as its handler sees it.
class Connection {
 public:
  ConnectionId id() const { return id_; }
  const PeerCredentials& peer() const { return peer_; }
  // Root or the server's own user: exempt from the per-user limits.
  bool privileged() const { return privileged_; }
  bool closed() const { return fd_ < 0; }
  // Where to append reply frames; they go out in the order appended. Take
  // it afresh for every reply.
  std::vector<uint8_t>& replies();

 private:
  friend class ServingLoop;
  Connection(ServingLoop* loop, int fd, ConnectionId id, const PeerCredentials& peer,
             bool privileged, FrameHandler* handler)
      : loop_(loop), fd_(fd), id_(id), peer_(peer), privileged_(privileged), handler_(handler) {}

  size_t unsentOutput() const { return output_.size() - outputSent_; }
  size_t heldBytes() const { return input_.capacity() + output_.capacity(); }
  // The key its events carry: its id, which is never reused.
  uint64_t key() const { return id_; }

  ServingLoop* loop_;
  int fd_;
  ConnectionId id_;
  PeerCredentials peer_;
  bool privileged_;
  FrameHandler* handler_;
  std::vector<uint8_t> input_;   // a partial frame, or frames held back
  std::vector<uint8_t> output_;  // replies the socket has not taken yet
  size_t outputSent_ = 0;
  size_t charged_ = 0;  // bytes counted against the user
  uint32_t watchedEvents_ = 0;
  bool pausedForBudget_ = false;
  bool queued_ = false;       // in the loop's backlog
  Deadline frameDeadline_{};  // while a partial frame is held
};

class ServingLoop {
 public:
  explicit ServingLoop(const ServingLimits& limits = ServingLimits());
  ~ServingLoop();  // closes every connection and listener
  ServingLoop(const ServingLoop&) = delete;
  ServingLoop& operator=(const ServingLoop&) = delete;

  // Creates the epoll set and the wake-up pipe. OK or the system's error.
  status_t open();
  const ServingLimits& limits() const { return limits_; }

  // Serves connections accepted on `listener` (non-blocking; the loop owns
  // it from now on) with `handler`.
  status_t addListener(int listener, FrameHandler* handler);
  // Serves a connection this process opened (non-blocking; owned by the
  // loop from now on) with `handler`, as a privileged peer.
  Connection* adopt(int fd, FrameHandler* handler);
  // Calls `onReadable` whenever `fd` (not owned) is readable.
  status_t watch(int fd, std::function<void()> onReadable);
  // Runs `task` once, at `when` or soon after, on the loop's thread.
  void schedule(Deadline when, std::function<void()> task);

  // Serves until stop(). OK, or the system's error when epoll fails.
  status_t run();
  // Makes run() return. Safe from any thread and from signal handlers.
  void stop();

  // Closes `connection` (telling its handler). Safe from a handler, also
  // for a connection other than the one it is handling.
  void close(Connection& connection, const CloseEvent& why = CloseEvent());
  Connection* find(ConnectionId id);
  // Closes `connection` if its peer has hung up although the loop has not
  // served that yet (its event may wait behind others); true if so.
  bool closeIfHungUp(Connection& connection);
  // Sends what `connection` has queued outside the loop's own serving (an
  // adopted connection's requests) as far as its socket takes it now; the
  // loop sends the rest when it can.
  void sendQueued(Connection& connection);

  // Serves `connection` alone until `done()` holds, the connection closes
  // (DEAD_OBJECT) or `deadline` passes (TIMED_OUT): for a synchronous
  // exchange on an adopted connection, before run() or from a handler.
  status_t serveUntil(Connection& connection, Deadline deadline, const std::function<bool()>& done);

 private:
  friend class Connection;
  struct Listener {
    int fd;
    FrameHandler* handler;
    bool paused;
  };

  void dispatch(const epoll_event& event);
  int msUntilNextWake() const;
  void runDueTimers();
  void expireFrameDeadlines();
  void resumeAccepting();

  void acceptConnections(Listener& listener);
  void refuse(int fd, const PeerCredentials& peer, FrameHandler* handler);
  Connection* addConnection(int fd, const PeerCredentials& peer, bool privileged,
                            FrameHandler* handler);

  void serve(Connection& connection, uint32_t events);
  // Gives every connection with frames left over its next turn.
  void serveBacklog();
  // Reads once, into the scratch buffer or straight into the connection's
  // own, and handles the frames that completes. False when the connection
  // closed.
  bool readOnce(Connection& connection);
  // Handles the frames at the start of `bytes`; returns how many bytes it
  // consumed (all of them when the connection closed on the way).
  size_t handleFrames(Connection& connection, const uint8_t* bytes, size_t size);
  void handleHeldFrames(Connection& connection);
  void keepLeftover(Connection& connection, const uint8_t* bytes, size_t size);
  void closeMalformed(Connection& connection, const CloseEvent& why);
  void closeOnError(Connection& connection, int error);
  // Sends the staging buffer, then the connection's own output; whatever
  // the socket does not take stays in the connection's output. False (with
  // errno set) when the socket failed.
  bool flush(Connection& connection);
  bool repliesBlocked(const Connection& connection) const;
  bool holdsWholeFrame(const Connection& connection) const;
  bool mayRead(const Connection& connection) const;
  // After serving: charges the user, arms or disarms the frame deadline,
  // and decides what to wait for next.
  void settle(Connection& connection);
  // Charges the connection's user with what it holds now; true when that
  // is less than before.
  bool charge(Connection& connection);
  void armFrameDeadline(Connection& connection);
  // Sets the events the loop waits for on the connection, and whether it
  // waits for its user's budget or for its next turn.
  void watch(Connection& connection);
  void resumePausedConnections();

  ServingLimits limits_;
  const uid_t ownUid_;
  Poller poller_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopRequested_{false};
  std::vector<Listener> listeners_;
  std::vector<std::pair<int, std::function<void()>>> watched_;
  std::multimap<Deadline, std::function<void()>> timers_;
  Deadline acceptResumesAt_{};
  std::unordered_map<ConnectionId, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> closed_;  // deleted between events
  std::set<std::pair<Deadline, ConnectionId>> frameDeadlines_;
  std::set<ConnectionId> pausedForBudget_;
  std::vector<ConnectionId> backlog_;  // connections with frames left over
  UserAccounts accounts_;
  ConnectionId nextId_ = 1;
  std::vector<uint8_t> scratch_;   // one read's bytes
  std::vector<uint8_t> staging_;   // replies of the connection being served
  Connection* current_ = nullptr;  // the connection staging_ belongs to
};

}  // namespace ipc::wire
