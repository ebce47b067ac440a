// One connection of a serving loop: its socket, the bytes it holds (a
// partial frame or frames held back for a later turn, frames its socket
// has not taken yet), its user's charge for them, and the loop's
// bookkeeping for it. It owns all of these and gives them back in close()
// or its destructor. It holds a buffer only while it has bytes to keep, so
// an idle connection costs none: while the loop serves it, it reads into
// the loop's scratch buffer and gathers what it sends in the loop's
// staging buffer (lend()).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "ConnectionId.h"
#include "Frame.h"
#include "UnixSocket.h"
#include "UserAccounts.h"

namespace ipc::wire {

class FrameHandler;

// What a connection's input holds, worked out whenever it changes.
enum class Input {
  kNothing,
  kPartialHeader,  // the start of a frame header
  kPartialFrame,   // a whole header and part of the frame it announces
  kWholeFrames,    // at least one whole frame, held back for a later turn
  kMalformed,      // a header that no frame can follow (bad magic, too large)
};

// What the loop waits for before it reads a connection again.
enum class Waiting {
  kNothing,  // it reads whatever arrives
  kTurn,     // the next turn of the frames it holds back (it is in the backlog)
  kReader,   // the peer, to take the frames it has left unread
  kBudget,   // its user, to hold fewer bytes
};

// What one read brought.
enum class Received {
  kScratch,  // bytes, into the scratch buffer (not kept yet: keep() the rest)
  kHeld,     // bytes, into its own input
  kNoRoom,   // nothing read: it holds a whole frame or a malformed header
  kNothing,  // nothing to read now
  kEnd,      // the peer closed the connection
  kFailed,   // the read failed (the errno is given)
};

class Connection {
 public:
  // Owns `fd` from now on.
  Connection(int fd, ConnectionId id, const PeerCredentials& peer, bool privileged,
             UserCharge charge, FrameHandler* handler);
  ~Connection() { (void)close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ConnectionId id() const { return id_; }
  int fd() const { return fd_; }
  const PeerCredentials& peer() const { return peer_; }
  // Root or the server's own user: exempt from the per-user limits.
  bool privileged() const { return privileged_; }
  bool closed() const { return fd_ < 0; }
  FrameHandler& handler() const { return *handler_; }
  // Where to append frames to send (replies, or an adopted connection's
  // requests); they go out in the order appended. Take it afresh for each.
  std::vector<uint8_t>& outgoing();

  // Closes the socket and gives back its buffers and its charge: true when
  // that gave bytes back to its user. Nothing the second time.
  bool close();

  // --- Input ---
  Input input() const { return input_; }
  // Part of a frame, header included, is in: its frame deadline runs.
  bool midFrame() const {
    return input_ == Input::kPartialHeader || input_ == Input::kPartialFrame;
  }
  const std::vector<uint8_t>& inputBytes() const { return inputBytes_; }
  // A partial frame whose whole room is held (and charged) already.
  bool holdsRoomForFrame() const;
  // Reads once without blocking: into `scratch` (all of it) when given
  // and the connection holds nothing; otherwise into its own input, no
  // further than the frame it holds still lacks (or its header), so that
  // its buffer never outgrows the frame. *size: the bytes read; *error:
  // kFailed's errno.
  Received receive(std::vector<uint8_t>* scratch, size_t* size, int* error);
  // Keeps the `size` bytes left over after the whole frames of a read,
  // with room for their whole frame once its header is in.
  void keep(const uint8_t* bytes, size_t size);
  // Drops the first `size` bytes of its input (frames handled).
  void consume(size_t size);

  // --- Output ---
  // While the loop serves it: the staging buffer it gathers outgoing frames
  // in while it holds none of its own (null when served no more).
  void lend(std::vector<uint8_t>* staging) { staging_ = staging; }
  // Frames gathered or held that the socket has not taken yet.
  size_t unsent() const;
  size_t unsentHeld() const { return output_.size() - outputSent_; }
  // Sends the staging buffer, then what it holds, as far as the socket
  // takes them; whatever it does not take it holds, in order. 0, or the
  // errno of a failed send.
  [[nodiscard]] int flush();

  // --- Charge ---
  // Charges its user for the bytes its buffers take now: true when that is
  // less than before.
  bool recharge() { return charge_.hold(heldBytes()); }
  bool withinBudget() const { return charge_.withinBudget(); }
  size_t heldBytes() const { return inputBytes_.capacity() + output_.capacity(); }

  // The loop's bookkeeping for it.
  struct Scheduling {
    Waiting waiting = Waiting::kNothing;
    uint32_t watchedEvents = 0;
    bool inBacklog = false;
  };
  Scheduling& scheduling() { return scheduling_; }

 private:
  // Sends what it holds as far as the socket takes it: 0, or the errno of
  // a failed send.
  [[nodiscard]] int sendHeld();
  void releaseBuffers();
  void updateInput(const FrameScan& scan);

  int fd_;
  const ConnectionId id_;
  const PeerCredentials peer_;
  const bool privileged_;
  UserCharge charge_;
  FrameHandler* const handler_;
  std::vector<uint8_t> inputBytes_;  // a partial frame, or frames held back
  Input input_ = Input::kNothing;
  size_t frameSize_ = 0;         // kPartialFrame: the size of the whole frame
  std::vector<uint8_t> output_;  // frames the socket has not taken yet
  size_t outputSent_ = 0;
  std::vector<uint8_t>* staging_ = nullptr;
  Scheduling scheduling_;
};

}  // namespace ipc::wire
