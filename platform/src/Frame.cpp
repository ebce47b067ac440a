/*
 * Builds and parses frames. Writers append a 12-byte header and a payload to a growing vector,
 * scanFrame inspects the bytes at a stream's start without copying them, and FrameDecoder keeps a
 * window between start_ and end_ that reads commit into and next() takes whole frames from.
 */
#include "Frame.h"

#include <cstring>

#include "WireFormat.h"

namespace ipc::wire {

void appendFrame(uint32_t type, std::initializer_list<ByteView> parts, std::vector<uint8_t>* out) {
  size_t length = 0;
  // The payload length is summed first so the vector is resized only once.
  for (const auto& part : parts) length += part.size;
  const size_t at = out->size();
  out->resize(at + kFrameHeaderSize + length);
  uint8_t* bytes = out->data() + at;
  storeLittleEndian32(bytes, kFrameMagic);
  storeLittleEndian32(bytes + 4, type);
  storeLittleEndian32(bytes + 8, static_cast<uint32_t>(length));
  size_t offset = kFrameHeaderSize;
  for (const auto& part : parts) {
    // Empty parts are skipped, so their bytes pointer may be null.
    if (part.size > 0) std::memcpy(bytes + offset, part.bytes, part.size);
    offset += part.size;
  }
}

std::vector<uint8_t> encodeFrame(uint32_t type, std::initializer_list<ByteView> parts) {
  std::vector<uint8_t> frame;
  appendFrame(type, parts, &frame);
  return frame;
}

size_t beginFrame(uint32_t type, std::vector<uint8_t>* out) {
  const size_t at = out->size();
  // An empty part list writes a header with length 0, which endFrame fills in later.
  appendFrame(type, {}, out);
  return at;
}

void endFrame(size_t frameStart, std::vector<uint8_t>* out) {
  const size_t length = out->size() - frameStart - kFrameHeaderSize;
  // Example: a header at offset 40 with out->size() at 100 gives a length of 48.
  storeLittleEndian32(out->data() + frameStart + 8, static_cast<uint32_t>(length));
}

FrameScan scanFrame(const uint8_t* bytes, size_t size) {
  FrameScan scan;
  if (size < kFrameHeaderSize) return scan;
  // Magic and length are checked before any payload is awaited, so a bad header is known after its
  // 12 bytes.
  if (loadLittleEndian32(bytes) != kFrameMagic) {
    scan.status = FrameStatus::kBadMagic;
    return scan;
  }
  scan.announcedLength = loadLittleEndian32(bytes + 8);
  if (scan.announcedLength > kMaxPayloadSize) {
    scan.status = FrameStatus::kTooLarge;
    return scan;
  }
  // Example: an announced length of 20 makes a frame of 32 bytes.
  scan.frameSize = kFrameHeaderSize + scan.announcedLength;
  if (size < scan.frameSize) return scan;  // the header is in, the payload is not
  scan.status = FrameStatus::kFrame;
  scan.frame = {loadLittleEndian32(bytes + 4), bytes + kFrameHeaderSize, scan.announcedLength};
  return scan;
}

uint8_t* FrameDecoder::writableSpace(size_t size) {
  // An empty window restarts at 0, so nothing has to be moved.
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

FrameStatus FrameDecoder::next(Frame* frame) {
  const FrameScan scan = scanFrame(buffer_.data() + start_, end_ - start_);
  if (scan.status != FrameStatus::kFrame) return scan.status;
  frame->type = scan.frame.type;
  frame->payload.assign(scan.frame.payload, scan.frame.payload + scan.frame.size);
  // The copied payload stays valid even though start_ moves past its bytes, which a later
  // writableSpace may overwrite.
  start_ += scan.frameSize;
  return FrameStatus::kFrame;
}

}  // namespace ipc::wire
