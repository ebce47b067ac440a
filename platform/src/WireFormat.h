// The byte layout of parcel items, written once. Parcel, the manager's
// protocol and the manager's registry all encode and decode through these
// helpers, so the format has exactly one writer and one reader per item:
//
//   int32          4 bytes, little-endian
//   String16       int32 N (length in UTF-16 units), the N units, one zero
//                  unit, zero bytes up to a multiple of 4; a null string is
//                  the int32 -1 alone
//   null binder    int32 kind 0, int32 handle 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipc::wire {

inline uint32_t loadLittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void storeLittleEndian32(uint8_t* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr int32_t kNullStringLength = -1;
constexpr size_t kNullBinderSize = 8;

constexpr size_t paddedSize(size_t size) { return (size + 3) & ~size_t{3}; }

// Bytes a String16 item of `length` units takes on the wire.
constexpr size_t string16ItemSize(size_t length) { return 4 + paddedSize(2 * (length + 1)); }

// Writers append one item to `out`; the caller enforces any size limit.
void appendInt32(std::vector<uint8_t>* out, int32_t value);
// `units` null appends the null string.
void appendString16(std::vector<uint8_t>* out, const char16_t* units, size_t length);
void appendNullBinder(std::vector<uint8_t>* out);

// Strict readers over `size` bytes. Each reads at position() and moves past
// the item on success; on failure (NOT_ENOUGH_DATA when the item would run
// past the end, BAD_PARCEL when it is malformed) it leaves the position and
// the output untouched and never reads outside the bytes.
class ItemReader {
 public:
  ItemReader(const uint8_t* bytes, size_t size, size_t position = 0)
      : bytes_(bytes), size_(size), position_(position < size ? position : size) {}

  status_t readInt32(int32_t* value);
  // A null string reads as OK with an empty `text` and *isNull set.
  status_t readString16(String16* text, bool* isNull = nullptr);
  // Only the null reference (kind 0, handle 0) exists; anything else is
  // BAD_PARCEL.
  status_t readNullBinder();

  size_t position() const { return position_; }
  size_t remaining() const { return size_ - position_; }

 private:
  const uint8_t* bytes_;
  size_t size_;
  size_t position_;
};

}  // namespace ipc::wire
