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
// ServingLoop.cpp (dispatch, admission and timers) says which function
// enforces each rule; Listener, Connection and LoopTimers hold the
// listening sockets, the connections (each owning its socket, buffers and
// charge, and reading and flushing itself) and the clock.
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

#include "CloseEvent.h"
#include "Connection.h"
#include "Deadline.h"
#include "Frame.h"
#include "FrameHandler.h"
#include "Listener.h"
#include "LoopTimers.h"
#include "Poller.h"
#include "ServingLimits.h"
#include "UnixSocket.h"
#include "UserAccounts.h"
#include "ipc/Status.h"

namespace ipc::wire {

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
  TaskId schedule(Deadline when, std::function<void()> task);
  // Drops a task that has not run yet (LoopTimers::cancel).
  void cancel(TaskId id);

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
  // Reads once (Connection::receive(), into the scratch buffer when it is
  // free) and handles the frames that completes. False when the
  // connection closed.
  bool readOnce(Connection& connection);
  // Handles the frames at the start of `bytes`, one turn's worth; returns
  // how many bytes it consumed (all of them when the connection closed).
  size_t handleFrames(Connection& connection, const uint8_t* bytes, size_t size);
  void handleHeldFrames(Connection& connection);
  // Tells the peer `why.status`, as far as its socket takes it, and closes.
  void closeTelling(Connection& connection, const CloseEvent& why);
  void closeOnError(Connection& connection, int error);
  void expireFrameDeadlines();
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
  Connection* current_ = nullptr;  // the connection being served, staging_ lent to it
};

}  // namespace ipc::wire
