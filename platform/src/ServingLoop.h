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
//
// ServingLoop.cpp says which function enforces each rule; Listener,
// Connection and LoopTimers hold the listening sockets, the connections'
// buffers and the clock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Connection.h"
#include "Deadline.h"
#include "Frame.h"
#include "Listener.h"
#include "LoopTimers.h"
#include "Poller.h"
#include "ServingLimits.h"
#include "UnixSocket.h"
#include "UserAccounts.h"
#include "ipc/Status.h"

namespace ipc::wire {

// Why a connection ended.
enum class CloseReason {
  kPeerClosed,    // the peer closed it (or reset it: `error` says so)
  kMalformed,     // a malformed frame (`status`, `detail` say which)
  kFrameTimeout,  // a frame did not arrive whole in time
  kByServer,      // the handler or the owner closed it
  kLoopFailed,    // the loop could not go on serving it (`error` says why)
};
struct CloseEvent {
  CloseReason reason = CloseReason::kByServer;
  status_t status = OK;    // kMalformed, kFrameTimeout, kLoopFailed: what the peer was told
  int error = 0;           // kPeerClosed, kLoopFailed: the errno behind it (0 for EOF)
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
  // A peer was refused at accept, and told why: LIMIT_EXCEEDED (its user,
  // or all users, at the connection limit), or the system's error when its
  // credentials could not be read or the loop could not watch it.
  virtual void onRefused(const PeerCredentials& /*peer*/, status_t /*why*/) {}
  // The listener pauses: it cannot accept (out of descriptors or memory,
  // or another error that persists). Once per spell of trouble.
  virtual void onAcceptPaused(status_t /*why*/) {}
};

class ServingLoop {
 public:
  explicit ServingLoop(const ServingLimits& limits = ServingLimits());
  ~ServingLoop();  // closes every connection and listener
  ServingLoop(const ServingLoop&) = delete;
  ServingLoop& operator=(const ServingLoop&) = delete;

  // Creates the epoll set and the wake-up pipe: all of it and OK, or none
  // of it and the system's error, so that it may be called again.
  [[nodiscard]] status_t open();
  const ServingLimits& limits() const { return limits_; }

  // Serves connections accepted on `listener` (non-blocking; the loop owns
  // it from now on, even when this fails) with `handler`.
  [[nodiscard]] status_t addListener(int listener, FrameHandler* handler);
  // Serves a connection this process opened (non-blocking; owned by the
  // loop from now on) with `handler`, as a privileged peer. Null, with the
  // socket closed, when the loop cannot watch it.
  [[nodiscard]] Connection* adopt(int fd, FrameHandler* handler);
  // Calls `onReadable` whenever `fd` (not owned) is readable.
  [[nodiscard]] status_t watch(int fd, std::function<void()> onReadable);
  // Runs `task` once, at `when` or soon after, on the loop's thread.
  void schedule(Deadline when, std::function<void()> task);

  // Serves until stop() (at once when stop() came before). OK; or the
  // system's error when the loop can no longer serve: epoll failed, or a
  // listener could not be paused or resumed.
  [[nodiscard]] status_t run();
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

 private:
  friend class Connection;

  void dispatch(const epoll_event& event);
  int msUntilNextWake() const;
  void drainWakeUps();
  // Ends run() with `status`: the loop can no longer serve.
  void fail(status_t status);

  void acceptConnections(Listener& listener);
  void admit(Listener& listener, int fd);
  void resumeAccepting();
  // A new connection of the loop, or null (`fd` left open, the charge given
  // back) with the errno in *error when the poller refused it.
  Connection* addConnection(int fd, const PeerCredentials& peer, bool privileged, UserCharge charge,
                            FrameHandler* handler, int* error);

  void serve(Connection& connection, uint32_t events);
  // Gives every connection with frames held back its next turn.
  void serveBacklog();
  // Reads once, into the scratch buffer or straight into the connection's
  // own, and handles the frames that completes. False when the connection
  // closed.
  bool readOnce(Connection& connection);
  // Handles the frames at the start of `bytes`, one turn's worth; returns
  // how many bytes it consumed (all of them when the connection closed).
  size_t handleFrames(Connection& connection, const uint8_t* bytes, size_t size);
  void handleHeldFrames(Connection& connection);
  // Tells the peer `why.status`, as far as its socket takes it, and closes.
  void closeTelling(Connection& connection, const CloseEvent& why);
  void closeOnError(Connection& connection, int error);
  void expireFrameDeadlines();
  // Sends the staging buffer, then the connection's own output; whatever
  // the socket does not take stays in the connection's output. 0, or the
  // errno of a failed send.
  int flush(Connection& connection);
  bool repliesBlocked(const Connection& connection) const;
  // What the connection waits for before it is read again, from its input,
  // its unread replies and its user's budget.
  Waiting waitingFor(const Connection& connection) const;
  // After serving: charges the user, starts or stops the frame deadline,
  // and rearms the connection.
  void settle(Connection& connection);
  // Settles what the connection waits for (the backlog, its user's
  // budget) and the events the poller watches for it; closes it when the
  // poller cannot change them.
  void rearm(Connection& connection);
  // Once a charge has shrunk: rearms the connections paused for their
  // user's budget that are within it again.
  void resumePausedConnections();

  ServingLimits limits_;
  const uid_t ownUid_;
  Poller poller_;
  int wakeRead_ = -1;
  std::atomic<int> wakeWrite_{-1};  // read by stop() on any thread
  std::atomic<bool> stopRequested_{false};
  status_t failure_ = OK;
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<std::pair<int, std::function<void()>>> watched_;
  LoopTimers timers_;
  UserAccounts accounts_;  // before the connections, whose charges refer to it
  std::unordered_map<ConnectionId, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> closed_;  // deleted between events
  std::set<ConnectionId> pausedForBudget_;
  bool budgetFreed_ = false;           // a charge shrank since resumePausedConnections()
  std::vector<ConnectionId> backlog_;  // connections with frames held back
  ConnectionId nextId_ = 1;
  std::vector<uint8_t> scratch_;   // one read's bytes
  std::vector<uint8_t> staging_;   // replies of the connection being served
  Connection* current_ = nullptr;  // the connection staging_ belongs to
};

}  // namespace ipc::wire
