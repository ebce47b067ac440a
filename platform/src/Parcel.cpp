// Parcel writers and bounds-checked readers. Every item is little-endian and
// padded with zero bytes to a multiple of 4; readers insist on that shape so
// that a parcel reads back only as exactly what was written.
#include "ipc/Parcel.h"

#include <cstring>

#include "ipc/IBinder.h"

namespace ipc {

namespace {

constexpr int32_t kNullStringLength = -1;
constexpr int32_t kNullBinderKind = 0;

size_t paddedSize(size_t size) { return (size + 3) & ~size_t{3}; }

void storeLittleEndian32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t loadLittleEndian32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

bool allZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace

status_t Parcel::append(const void* bytes, size_t size) {
  size_t padded = paddedSize(size);
  if (padded > kMaxDataSize - data_.size()) return TOO_LARGE;
  const auto* in = static_cast<const uint8_t*>(bytes);
  data_.insert(data_.end(), in, in + size);
  data_.resize(data_.size() + (padded - size), 0);
  return OK;
}

status_t Parcel::writeInt32(int32_t value) {
  uint8_t bytes[4];
  storeLittleEndian32(bytes, static_cast<uint32_t>(value));
  return append(bytes, sizeof bytes);
}

status_t Parcel::writeString16(const String16& text) {
  return writeString16(text.data(), text.size());
}

status_t Parcel::writeString16(const char16_t* units, size_t length) {
  if (units == nullptr) return writeInt32(kNullStringLength);
  // Length word, the units, the zero terminator unit; all in one append so
  // that a string too large for the parcel leaves it unchanged.
  if (length > (kMaxDataSize - 4) / 2) return TOO_LARGE;
  std::vector<uint8_t> item(4 + 2 * (length + 1), 0);
  storeLittleEndian32(item.data(), static_cast<uint32_t>(length));
  for (size_t i = 0; i < length; ++i) {
    item[4 + 2 * i] = static_cast<uint8_t>(units[i]);
    item[4 + 2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return append(item.data(), item.size());
}

status_t Parcel::writeInterfaceToken(const String16& descriptor) {
  return writeString16(descriptor);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
  if (binder != nullptr) return BAD_VALUE;
  uint8_t item[8];
  storeLittleEndian32(item, static_cast<uint32_t>(kNullBinderKind));
  storeLittleEndian32(item + 4, 0);
  return append(item, sizeof item);
}

status_t Parcel::readInt32(int32_t* value) const {
  if (dataAvail() < 4) return NOT_ENOUGH_DATA;
  *value = static_cast<int32_t>(loadLittleEndian32(data_.data() + position_));
  position_ += 4;
  return OK;
}

int32_t Parcel::readInt32() const {
  int32_t value = 0;
  return readInt32(&value) == OK ? value : 0;
}

status_t Parcel::readString16(String16* text, bool* isNull) const {
  if (dataAvail() < 4) return NOT_ENOUGH_DATA;
  const uint8_t* item = data_.data() + position_;
  auto length = static_cast<int32_t>(loadLittleEndian32(item));
  if (length == kNullStringLength) {
    *text = String16();
    if (isNull) *isNull = true;
    position_ += 4;
    return OK;
  }
  if (length < 0) return BAD_PARCEL;
  // Compared in 64 bits: a length near INT32_MAX must not wrap.
  uint64_t itemSize = 4 + paddedSize(2 * (static_cast<uint64_t>(length) + 1));
  if (itemSize > dataAvail()) return NOT_ENOUGH_DATA;
  const uint8_t* units = item + 4;
  size_t unitBytes = 2 * static_cast<size_t>(length);
  // The terminator unit and the padding after it must be zero.
  if (!allZero(units + unitBytes, itemSize - 4 - unitBytes)) return BAD_PARCEL;
  std::u16string decoded(static_cast<size_t>(length), u'\0');
  for (size_t i = 0; i < decoded.size(); ++i) {
    decoded[i] = static_cast<char16_t>(units[2 * i] | units[2 * i + 1] << 8);
  }
  *text = String16(decoded.data(), decoded.size());
  if (isNull) *isNull = false;
  position_ += itemSize;
  return OK;
}

String16 Parcel::readString16() const {
  String16 text;
  return readString16(&text) == OK ? text : String16();
}

bool Parcel::enforceInterface(const String16& descriptor) const {
  String16 token;
  bool isNull = false;
  if (readString16(&token, &isNull) != OK || isNull) return false;
  return token == descriptor;
}

status_t Parcel::readStrongBinder(sp<IBinder>* binder) const {
  if (dataAvail() < 8) return NOT_ENOUGH_DATA;
  const uint8_t* item = data_.data() + position_;
  // Only the null reference exists on this platform.
  if (loadLittleEndian32(item) != kNullBinderKind || loadLittleEndian32(item + 4) != 0) {
    return BAD_PARCEL;
  }
  binder->clear();
  position_ += 8;
  return OK;
}

void Parcel::setDataPosition(size_t position) const {
  position_ = position < data_.size() ? position : data_.size();
}

status_t Parcel::setData(const uint8_t* bytes, size_t size) {
  if (size > kMaxDataSize) return TOO_LARGE;
  if (size > 0 && bytes == nullptr) return BAD_VALUE;
  data_.assign(bytes, bytes + size);
  position_ = 0;
  error_ = OK;
  return OK;
}

void Parcel::freeData() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
  error_ = OK;
}

void Parcel::setError(status_t status) {
  freeData();
  error_ = status;
}

}  // namespace ipc
