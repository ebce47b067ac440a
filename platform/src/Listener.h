// One listening socket of a serving loop, and what it does on its own:
// accepting, telling a refused peer why, and pausing while accepting fails
// for a reason that will not go away by itself (no descriptors or memory
// left, a broken socket), rather than spin.
#pragma once

#include <cstdint>

#include "Deadline.h"
#include "Poller.h"
#include "UnixSocket.h"
#include "ipc/Status.h"

namespace ipc::wire {

class FrameHandler;

class Listener {
 public:
  enum class Accepted {
    kPeer,    // a peer's socket
    kNone,    // nobody waits
    kGaveUp,  // a peer left before it was taken: try the next
    kStuck,   // an error that will persist: pause
  };

  // Owns `fd`, registered with the poller under `key`.
  Listener(int fd, FrameHandler* handler, uint64_t key) : fd_(fd), handler_(handler), key_(key) {}
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  FrameHandler* handler() const { return handler_; }

  // Accepts one waiting peer: kPeer with its socket in *peer; kStuck with
  // the error in *why.
  Accepted acceptOne(int* peer, status_t* why);
  // Tells the peer on `fd` that it is refused and why (as far as its
  // socket takes it), closes it and tells the handler.
  void refuse(int fd, const PeerCredentials& peer, status_t why);

  // Stops accepting until `until`. The handler hears `why` once per spell
  // of trouble, however many pauses it lasts. The poller's error, with
  // nothing changed, when the listener could not be paused.
  [[nodiscard]] status_t pause(Poller& poller, status_t why, Deadline until);
  // Accepts again once its pause is over (OK at once when not paused). The
  // poller's error, still paused, when it could not.
  [[nodiscard]] status_t resumeIfDue(Poller& poller, Deadline now);
  bool paused() const { return paused_; }
  Deadline resumesAt() const { return resumesAt_; }

 private:
  const int fd_;
  FrameHandler* const handler_;
  const uint64_t key_;
  bool paused_ = false;
  bool troubled_ = false;  // the handler has heard of the trouble
  Deadline resumesAt_{};
};

}  // namespace ipc::wire
