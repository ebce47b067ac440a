#include "Connection.h"

#include <algorithm>

#include "ServingLoop.h"

namespace ipc::wire {

namespace {

void release(std::vector<uint8_t>* buffer) { std::vector<uint8_t>().swap(*buffer); }

}  // namespace

Connection::Connection(ServingLoop* loop, int fd, ConnectionId id, const PeerCredentials& peer,
                       bool privileged, UserCharge charge, FrameHandler* handler)
    : loop_(loop),
      fd_(fd),
      id_(id),
      peer_(peer),
      privileged_(privileged),
      charge_(std::move(charge)),
      handler_(handler) {}

std::vector<uint8_t>& Connection::replies() {
  return loop_->current_ == this && output_.empty() ? loop_->staging_ : output_;
}

bool Connection::holdsRoomForFrame() const {
  return input_ == Input::kPartialFrame && inputBytes_.capacity() >= frameSize_;
}

std::pair<uint8_t*, size_t> Connection::readRoom() {
  const size_t held = inputBytes_.size();
  size_t want = 0;
  if (input_ == Input::kNothing || input_ == Input::kPartialHeader) {
    want = kFrameHeaderSize - held;
  } else if (input_ == Input::kPartialFrame) {
    want = frameSize_ - held;
    inputBytes_.reserve(frameSize_);
  }
  if (want == 0) return {nullptr, 0};
  inputBytes_.resize(held + want);
  return {inputBytes_.data() + held, want};
}

void Connection::commitRead(size_t room, size_t got) {
  inputBytes_.resize(inputBytes_.size() - room + got);
  updateInput(scanFrame(inputBytes_.data(), inputBytes_.size()));
}

void Connection::keep(const uint8_t* bytes, size_t size) {
  if (size == 0) return;
  const FrameScan scan = scanFrame(bytes, size);
  inputBytes_.reserve(std::max(size, scan.frameSize));
  inputBytes_.assign(bytes, bytes + size);
  updateInput(scan);
}

void Connection::consume(size_t size) {
  inputBytes_.erase(inputBytes_.begin(), inputBytes_.begin() + static_cast<std::ptrdiff_t>(size));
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
    input_ = inputBytes_.size() < kFrameHeaderSize ? Input::kPartialHeader : Input::kPartialFrame;
  }
}

void Connection::queueUnsent(const uint8_t* bytes, size_t size) {
  output_.insert(output_.end(), bytes, bytes + size);
}

int Connection::sendHeld() {
  while (unsentOutput() > 0) {
    const ssize_t sent = sendWithoutBlocking(fd_, output_.data() + outputSent_, unsentOutput());
    if (sent < 0) return static_cast<int>(-sent);
    if (sent == 0) return 0;
    outputSent_ += static_cast<size_t>(sent);
  }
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
