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
constexpr size_t kMaxFrameSize = size_t{1024} * 1024;
constexpr size_t kMaxPayloadSize = kMaxFrameSize - kFrameHeaderSize;

enum FrameType : uint32_t {
  kRegisterRequest = 1,    // client -> manager
  kLookupRequest = 2,      // client -> manager
  kListRequest = 3,        // client -> manager
  kManagerReply = 4,       // manager -> client, one per request, in order
  kTransaction = 16,       // client -> host
  kTransactionReply = 17,  // host -> client, one per transaction, in order
};

// A frame's type and payload, pointing into bytes held elsewhere.
struct FrameView {
  uint32_t type = 0;
  const uint8_t* payload = nullptr;
  size_t size = 0;
};

// A frame that owns its payload.
struct Frame {
  uint32_t type = 0;
  std::vector<uint8_t> payload;
  FrameView view() const { return {type, payload.data(), payload.size()}; }
};

struct ByteView {
  const uint8_t* bytes;
  size_t size;
};

// Appends one whole frame to `out`: the header, then the concatenation of
// `parts` as payload. The caller keeps the payload within kMaxPayloadSize.
void appendFrame(uint32_t type, std::initializer_list<ByteView> parts, std::vector<uint8_t>* out);
// One whole frame on its own.
std::vector<uint8_t> encodeFrame(uint32_t type, std::initializer_list<ByteView> parts);
// For a payload written item by item straight into `out`: beginFrame
// appends a header and returns where it starts; endFrame, once the payload
// is appended, fills in its length.
size_t beginFrame(uint32_t type, std::vector<uint8_t>* out);
void endFrame(size_t frameStart, std::vector<uint8_t>* out);

// What the bytes at the start of a stream hold. A malformed header is
// reported as soon as its 12 bytes are in, before any payload.
enum class FrameStatus { kFrame, kNeedMore, kBadMagic, kTooLarge };
struct FrameScan {
  FrameStatus status = FrameStatus::kNeedMore;
  FrameView frame;               // kFrame: the frame
  size_t frameSize = 0;          // kFrame: header and payload; kNeedMore: the
                                 // whole frame's size once the header is in, else 0
  uint32_t announcedLength = 0;  // the payload length the header announced
};
FrameScan scanFrame(const uint8_t* bytes, size_t size);

// Cuts a byte stream into frames: bytes arrive through writableSpace() and
// commit() (or append()); next() yields the complete frames in order.
class FrameDecoder {
 public:
  // Room for at least `size` more bytes; valid until the next call.
  uint8_t* writableSpace(size_t size);
  void commit(size_t size);
  void append(const uint8_t* bytes, size_t size);

  // kFrame fills `frame` (a copy: it stays valid); otherwise see scanFrame.
  FrameStatus next(Frame* frame);
  size_t buffered() const { return end_ - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first byte not yet consumed
  size_t end_ = 0;    // one past the last byte received
};

}  // namespace ipc::wire
