#include "Frame.h"

#include <cstring>

namespace ipc::wire {

uint32_t loadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void storeLittleEndian32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> encodeFrame(uint32_t type, std::initializer_list<ByteView> parts) {
  std::vector<uint8_t> frame;
  encodeFrame(type, parts, &frame);
  return frame;
}

void encodeFrame(uint32_t type, std::initializer_list<ByteView> parts,
                 std::vector<uint8_t>* frame) {
  size_t length = 0;
  for (const auto& part : parts) length += part.size;
  frame->resize(kFrameHeaderSize + length);
  uint8_t* bytes = frame->data();
  storeLittleEndian32(bytes, kFrameMagic);
  storeLittleEndian32(bytes + 4, type);
  storeLittleEndian32(bytes + 8, static_cast<uint32_t>(length));
  size_t offset = kFrameHeaderSize;
  for (const auto& part : parts) {
    if (part.size > 0) std::memcpy(bytes + offset, part.bytes, part.size);
    offset += part.size;
  }
}

uint8_t* FrameDecoder::writableSpace(size_t size) {
  if (start_ == end_) start_ = end_ = 0;
  // Move the unconsumed tail to the front before growing, so the buffer
  // stays bounded by one frame plus one read.
  if (start_ > 0 && buffer_.size() - end_ < size) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() - end_ < size) buffer_.resize(end_ + size);
  return buffer_.data() + end_;
}

void FrameDecoder::commit(size_t size) { end_ += size; }

void FrameDecoder::append(const uint8_t* bytes, size_t size) {
  if (size == 0) return;
  std::memcpy(writableSpace(size), bytes, size);
  commit(size);
}

FrameDecoder::Result FrameDecoder::next(Frame* frame) {
  if (end_ - start_ < kFrameHeaderSize) return Result::kNeedMore;
  const uint8_t* header = buffer_.data() + start_;
  if (loadLittleEndian32(header) != kFrameMagic) return Result::kBadMagic;
  announcedLength_ = loadLittleEndian32(header + 8);
  if (announcedLength_ > kMaxPayloadSize) return Result::kTooLarge;
  if (end_ - start_ < kFrameHeaderSize + announcedLength_) return Result::kNeedMore;
  frame->type = loadLittleEndian32(header + 4);
  const uint8_t* payload = header + kFrameHeaderSize;
  frame->payload.assign(payload, payload + announcedLength_);
  start_ += kFrameHeaderSize + announcedLength_;
  return Result::kFrame;
}

}  // namespace ipc::wire
