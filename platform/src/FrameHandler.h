// A protocol served by a serving loop: the manager's, a host's
// transactions, a host's link to the manager.
#pragma once

#include <cstdint>
#include <vector>

#include "CloseEvent.h"
#include "Frame.h"
#include "UnixSocket.h"
#include "ipc/Status.h"

namespace ipc::wire {

class Connection;

class FrameHandler {
 public:
  virtual ~FrameHandler() = default;
  // Handles one whole frame, queueing any reply on connection.outgoing().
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

}  // namespace ipc::wire
