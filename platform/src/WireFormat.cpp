/*
 * Encodes and decodes the parcel items laid out in the header. Writers grow the vector and fill
 * the new bytes in place with storeLittleEndian32. Each ItemReader read first checks that the
 * whole item lies within the remaining bytes and that it is well formed. Only then does it write
 * its outputs and advance position_, so a failed read changes nothing.
 */
#include "WireFormat.h"

#include <cstring>
#include <utility>

namespace ipc::wire {

namespace {

constexpr int32_t kNullBinderKind = 0;

bool allZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

void appendInt32(std::vector<uint8_t>* out, int32_t value) {
  const size_t at = out->size();
  out->resize(at + 4);
  storeLittleEndian32(out->data() + at, static_cast<uint32_t>(value));
}

void appendString16(std::vector<uint8_t>* out, const char16_t* units, size_t length) {
  if (units == nullptr) {
    appendInt32(out, kNullStringLength);
    return;
  }
  const size_t at = out->size();
  // Example: length 2 takes 4 + paddedSize(6) = 12 bytes; the units fill bytes 4 to 7, the
  // terminator bytes 8 and 9, and the padding bytes 10 and 11.
  out->resize(at + string16ItemSize(length), 0);  // the terminator and padding stay zero
  uint8_t* item = out->data() + at;
  storeLittleEndian32(item, static_cast<uint32_t>(length));
  for (size_t i = 0; i < length; ++i) {
    // Low byte first, so the layout is little-endian whatever the host order.
    item[4 + 2 * i] = static_cast<uint8_t>(units[i]);
    item[4 + 2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
}

void appendNullBinder(std::vector<uint8_t>* out) {
  appendInt32(out, kNullBinderKind);
  appendInt32(out, 0);
}

status_t ItemReader::readInt32(int32_t* value) {
  if (remaining() < 4) return NOT_ENOUGH_DATA;
  *value = static_cast<int32_t>(loadLittleEndian32(bytes_ + position_));
  position_ += 4;
  return OK;
}

status_t ItemReader::readString16(String16* text, bool* isNull) {
  if (remaining() < 4) return NOT_ENOUGH_DATA;
  const uint8_t* item = bytes_ + position_;
  const auto length = static_cast<int32_t>(loadLittleEndian32(item));
  if (length == kNullStringLength) {
    *text = String16();
    if (isNull) *isNull = true;
    position_ += 4;
    return OK;
  }
  // Any negative length other than the null marker is malformed.
  if (length < 0) return BAD_PARCEL;
  // Computed and compared in 64 bits: a length near INT32_MAX must not
  // wrap, neither here nor in a 32-bit size_t.
  const uint64_t unitsAndTerminator = 2 * (static_cast<uint64_t>(length) + 1);
  // For length 1, unitsAndTerminator is 4 and itemSize is 8; for length 2, 6 rounds up to 8 and
  // itemSize is 12, matching string16ItemSize.
  const uint64_t itemSize = 4 + ((unitsAndTerminator + 3) & ~uint64_t{3});
  if (itemSize > remaining()) return NOT_ENOUGH_DATA;
  const uint8_t* units = item + 4;
  const size_t unitBytes = 2 * static_cast<size_t>(length);  // fits: the item is within the bytes
  // The terminator unit and the padding after it must be zero.
  if (!allZero(units + unitBytes, static_cast<size_t>(itemSize) - 4 - unitBytes)) return BAD_PARCEL;
  std::u16string decoded(static_cast<size_t>(length), u'\0');
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(decoded.data(), units, unitBytes);  // the wire's byte order is the host's
#else
  for (size_t i = 0; i < decoded.size(); ++i) {
    decoded[i] = static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
  }
#endif
  *text = String16(std::move(decoded));
  if (isNull) *isNull = false;
  position_ += itemSize;
  return OK;
}

status_t ItemReader::readNullBinder() {
  if (remaining() < kNullBinderSize) return NOT_ENOUGH_DATA;
  const uint8_t* item = bytes_ + position_;
  // Both words must be zero; any other kind or handle is rejected without moving the position.
  if (loadLittleEndian32(item) != kNullBinderKind || loadLittleEndian32(item + 4) != 0) {
    return BAD_PARCEL;
  }
  position_ += kNullBinderSize;
  return OK;
}

}  // namespace ipc::wire
