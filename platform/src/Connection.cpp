/*
 * Keeps a connection's input as a state that updateInput works out again after each read, keep or
 * consume. Its output goes first into the loop's lent staging buffer and, once the socket refuses
 * some, into its own output_, with outputSent_ marking what has gone. Buffers are freed, not just
 * cleared, when they empty, because heldBytes counts capacity and recharge bills the user for it.
 */
#include "Connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ipc::wire {

namespace {

// Swapping with an empty vector gives the capacity back; clear() would keep it.
void release(std::vector<uint8_t>* buffer) { std::vector<uint8_t>().swap(*buffer); }

}  // namespace

Connection::Connection(int fd, ConnectionId id, const PeerCredentials& peer, bool privileged,
                       UserCharge charge, FrameHandler* handler)
    : fd_(fd),
      id_(id),
      peer_(peer),
      privileged_(privileged),
      charge_(std::move(charge)),
      handler_(handler) {}

std::vector<uint8_t>& Connection::outgoing() {
  // Frames gathered in the staging buffer go out before those held, so
  // the buffer is used only while nothing is held.
  return staging_ != nullptr && output_.empty() ? *staging_ : output_;
}

bool Connection::close() {
  if (closed()) return false;
  ::close(fd_);
  fd_ = -1;
  if (staging_ != nullptr) staging_->clear();
  staging_ = nullptr;
  releaseBuffers();
  // Read before the charge is replaced, so it reports what the old charge held.
  const bool freed = charge_.held() > 0;
  charge_ = UserCharge();  // gives back the connection and its bytes
  return freed;
}

bool Connection::holdsRoomForFrame() const {
  return input_ == Input::kPartialFrame && inputBytes_.capacity() >= frameSize_;
}

Received Connection::receive(std::vector<uint8_t>* scratch, size_t* size, int* error) {
  *size = 0;
  // Scratch is used only while no input is held, so bytes never have to be joined across two
  // buffers.
  const bool intoScratch = scratch != nullptr && input_ == Input::kNothing;
  const size_t held = inputBytes_.size();
  uint8_t* into = nullptr;
  size_t want = 0;
  if (intoScratch) {
    into = scratch->data();
    want = scratch->size();
  } else {
    if (input_ == Input::kNothing || input_ == Input::kPartialHeader) {
      // Example: with 5 header bytes held, at most 7 are read, never past the header.
      want = kFrameHeaderSize - held;
    } else if (input_ == Input::kPartialFrame) {
      // Example: for a frame of 1012 bytes with 12 held, at most 1000 are read, and all 1012 are
      // reserved at once.
      want = frameSize_ - held;
      inputBytes_.reserve(frameSize_);
    }
    // A whole frame or a malformed header is held, and reading further would outgrow it.
    if (want == 0) return Received::kNoRoom;
    inputBytes_.resize(held + want);
    into = inputBytes_.data() + held;
  }
  ssize_t got;
  do {
    got = recv(fd_, into, want, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  *error = got < 0 ? errno : 0;
  if (!intoScratch) {
    // The buffer was grown for the read, so it is cut back to what arrived (nothing on failure)
    // and scanned again.
    inputBytes_.resize(held + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    updateInput(scanFrame(inputBytes_.data(), inputBytes_.size()));
  }
  if (got == 0) return Received::kEnd;
  if (got < 0)
    return *error == EAGAIN || *error == EWOULDBLOCK ? Received::kNothing : Received::kFailed;
  *size = static_cast<size_t>(got);
  return intoScratch ? Received::kScratch : Received::kHeld;
}

void Connection::keep(const uint8_t* bytes, size_t size) {
  if (size == 0) return;
  const FrameScan scan = scanFrame(bytes, size);
  // Reserving the whole announced frame now lets later reads fill it without reallocating.
  inputBytes_.reserve(std::max(size, scan.frameSize));
  inputBytes_.assign(bytes, bytes + size);
  updateInput(scan);
}

void Connection::consume(size_t size) {
  inputBytes_.erase(inputBytes_.begin(), inputBytes_.begin() + static_cast<std::ptrdiff_t>(size));
  // Empty input is freed so that an idle connection holds no bytes.
  if (inputBytes_.empty()) release(&inputBytes_);
  updateInput(scanFrame(inputBytes_.data(), inputBytes_.size()));
}

void Connection::updateInput(const FrameScan& scan) {
  frameSize_ = scan.frameSize;
  if (inputBytes_.empty()) {
    input_ = Input::kNothing;
  } else if (scan.status == FrameStatus::kFrame) {
    input_ = Input::kWholeFrames;
  } else if (scan.status != FrameStatus::kNeedMore) {
    input_ = Input::kMalformed;
  } else {
    // Fewer than 12 bytes cannot announce a size yet, so frameSize_ stays 0.
    input_ = inputBytes_.size() < kFrameHeaderSize ? Input::kPartialHeader : Input::kPartialFrame;
  }
}

size_t Connection::unsent() const {
  return unsentHeld() + (staging_ != nullptr ? staging_->size() : 0);
}

int Connection::flush() {
  if (staging_ != nullptr && !staging_->empty()) {
    const ssize_t sent = sendWithoutBlocking(fd_, staging_->data(), staging_->size());
    // A negative result carries the errno, which is returned as a positive number.
    if (sent < 0) return static_cast<int>(-sent);
    // The staging buffer is used only while nothing is held, so what the
    // socket did not take goes there in order.
    output_.insert(output_.end(), staging_->begin() + sent, staging_->end());
    staging_->clear();
  }
  return sendHeld();
}

int Connection::sendHeld() {
  while (unsentHeld() > 0) {
    const ssize_t sent = sendWithoutBlocking(fd_, output_.data() + outputSent_, unsentHeld());
    if (sent < 0) return static_cast<int>(-sent);
    // The socket takes nothing now; the rest stays held for a later flush.
    if (sent == 0) return 0;
    outputSent_ += static_cast<size_t>(sent);
  }
  // Freed rather than cleared, so its capacity stops being charged.
  release(&output_);
  outputSent_ = 0;
  return 0;
}

void Connection::releaseBuffers() {
  release(&inputBytes_);
  release(&output_);
  outputSent_ = 0;
  input_ = Input::kNothing;
  frameSize_ = 0;
}

}  // namespace ipc::wire
