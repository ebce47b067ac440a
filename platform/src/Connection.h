// One connection of a serving loop: its socket, the bytes it holds (a
// partial frame or frames held back for a later turn, replies its socket
// has not taken yet), its user's charge for them, and what the loop waits
// for before reading it again. It holds a buffer only while it has bytes
// to keep, so an idle connection costs none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "Frame.h"
#include "UnixSocket.h"
#include "UserAccounts.h"

namespace ipc::wire {

class FrameHandler;
class ServingLoop;
using ConnectionId = uint64_t;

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
  kReader,   // the peer, to take the replies it has left unread
  kBudget,   // its user, to hold fewer bytes
};

class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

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
             bool privileged, UserCharge charge, FrameHandler* handler);

  // The key its events carry: its id, which is never reused.
  uint64_t key() const { return id_; }

  Input input() const { return input_; }
  const std::vector<uint8_t>& inputBytes() const { return inputBytes_; }
  // A partial frame whose whole room is held (and charged) already.
  bool holdsRoomForFrame() const;
  // Room at the end of its input for one read: what the frame it holds
  // still lacks, or its header, so that the buffer never outgrows the
  // frame. Empty when it holds a whole frame or a malformed header.
  std::pair<uint8_t*, size_t> readRoom();
  // After a read into readRoom() of `room` bytes: `got` of them came.
  void commitRead(size_t room, size_t got);
  // Keeps the `size` bytes left over after the whole frames of a read,
  // with room for their whole frame once its header is in.
  void keep(const uint8_t* bytes, size_t size);
  // Drops the first `size` bytes of its input (frames handled).
  void consume(size_t size);

  size_t unsentOutput() const { return output_.size() - outputSent_; }
  // Queues `size` bytes the socket did not take, behind what it holds.
  void queueUnsent(const uint8_t* bytes, size_t size);
  // Sends what it holds as far as the socket takes it: 0, or the errno of
  // a failed send.
  int sendHeld();

  // The bytes its buffers take, as charged to its user.
  size_t heldBytes() const { return inputBytes_.capacity() + output_.capacity(); }
  void releaseBuffers();
  void updateInput(const FrameScan& scan);

  ServingLoop* loop_;
  int fd_;
  const ConnectionId id_;
  const PeerCredentials peer_;
  const bool privileged_;
  UserCharge charge_;
  FrameHandler* const handler_;
  std::vector<uint8_t> inputBytes_;  // a partial frame, or frames held back
  Input input_ = Input::kNothing;
  size_t frameSize_ = 0;         // kPartialFrame: the size of the whole frame
  std::vector<uint8_t> output_;  // replies the socket has not taken yet
  size_t outputSent_ = 0;
  Waiting waiting_ = Waiting::kNothing;
  uint32_t watchedEvents_ = 0;
  bool queued_ = false;  // in the loop's backlog
};

}  // namespace ipc::wire
