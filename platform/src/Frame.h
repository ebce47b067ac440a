// Frames: the unit of every exchange on the platform's Unix stream sockets,
// between clients and the service manager and between clients and service
// hosts.
//
//   offset 0  uint32 magic   0x31435049 (the bytes "IPC1")
//   offset 4  uint32 type    one of FrameType
//   offset 8  uint32 length  payload bytes that follow, at most kMaxPayloadSize
//   offset 12 payload
//
// All numbers are little-endian. A frame whose magic is wrong or whose
// length exceeds the limit is malformed: the stream cannot be resynchronised
// after it, so the receiver closes the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ipc::wire {

constexpr uint32_t kFrameMagic = 0x31435049;
constexpr size_t kFrameHeaderSize = 12;
constexpr size_t kMaxFrameSize = 1024 * 1024;
constexpr size_t kMaxPayloadSize = kMaxFrameSize - kFrameHeaderSize;

enum FrameType : uint32_t {
  kRegisterRequest = 1,    // client -> manager
  kLookupRequest = 2,      // client -> manager
  kListRequest = 3,        // client -> manager
  kManagerReply = 4,       // manager -> client, one per request, in order
  kTransaction = 16,       // client -> host
  kTransactionReply = 17,  // host -> client, one per transaction, in order
};

struct Frame {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
};

struct ByteView {
  const uint8_t* bytes;
  size_t size;
};

// One whole frame: the header and the concatenation of `parts` as payload.
// The caller keeps the payload within kMaxPayloadSize.
std::vector<uint8_t> encodeFrame(uint32_t type, std::initializer_list<ByteView> parts);
// The same into `frame`, whose earlier contents are replaced (its capacity
// is kept, so a caller that reuses one buffer allocates only once).
void encodeFrame(uint32_t type, std::initializer_list<ByteView> parts, std::vector<uint8_t>* frame);

// Cuts a byte stream into frames. Bytes arrive through writableSpace() and
// commit(); next() yields complete frames in order and reports a malformed
// header as soon as its 12 bytes are in.
class FrameDecoder {
 public:
  enum class Result { kFrame, kNeedMore, kBadMagic, kTooLarge };

  // Room for at least `size` more bytes; valid until the next call.
  uint8_t* writableSpace(size_t size);
  void commit(size_t size);
  void append(const uint8_t* bytes, size_t size);

  Result next(Frame* frame);
  size_t buffered() const { return end_ - start_; }
  // The payload length announced by the last header seen, for diagnostics.
  uint32_t announcedLength() const { return announcedLength_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first byte not yet consumed
  size_t end_ = 0;    // one past the last byte received
  uint32_t announcedLength_ = 0;
};

uint32_t loadLittleEndian32(const uint8_t* bytes);
void storeLittleEndian32(uint8_t* bytes, uint32_t value);

}  // namespace ipc::wire
