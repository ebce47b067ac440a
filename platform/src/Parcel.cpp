// Parcel writers and bounds-checked readers, over the item format of
// WireFormat.h. Readers insist on the exact shape of each item, so a parcel
// reads back only as exactly what was written.
#include "ipc/Parcel.h"

#include "WireFormat.h"
#include "ipc/IBinder.h"

namespace ipc {

// Works in two's-complement-free terms by subtracting: comparing `size` with the room left, rather
// than adding it to data_.size(), cannot wrap as long as data_.size() stays at most kMaxDataSize,
// which setData() enforces. The first error sticks, so every later write returns it without
// appending.
status_t Parcel::reserveItem(size_t size) {
  if (error_ == OK && size > kMaxDataSize - data_.size()) error_ = TOO_LARGE;
  return error_;
}

status_t Parcel::writeInt32(int32_t value) {
  status_t status = reserveItem(4);
  if (status == OK) wire::appendInt32(&data_, value);
  return status;
}

status_t Parcel::writeString16(const String16& text) {
  return writeString16(text.data(), text.size());
}

status_t Parcel::writeString16(const char16_t* units, size_t length) {
  // A null pointer is written as the null-length marker, which readString16() reports through its
  // null flag.
  if (units == nullptr) return writeInt32(wire::kNullStringLength);
  // Compared before the size is computed, so that no length can wrap it.
  status_t status =
      reserveItem(length > kMaxDataSize ? kMaxDataSize + 1 : wire::string16ItemSize(length));
  if (status == OK) wire::appendString16(&data_, units, length);
  return status;
}

status_t Parcel::writeInterfaceToken(const String16& descriptor) {
  return writeString16(descriptor);
}

status_t Parcel::writeStrongBinder(const sp<IBinder>& binder) {
  // Only a null binder can be written. A non-null one marks the parcel BAD_VALUE, unless an error
  // is already recorded, and every later write then fails.
  if (error_ == OK && binder != nullptr) error_ = BAD_VALUE;
  status_t status = reserveItem(wire::kNullBinderSize);
  if (status == OK) wire::appendNullBinder(&data_);
  return status;
}

template <typename Read>
status_t Parcel::readItem(Read read) const {
  // Each read resumes at position_, and position_ takes the reader's position afterwards whatever
  // status the read returned.
  wire::ItemReader reader(data_.data(), data_.size(), position_);
  status_t status = read(reader);
  position_ = reader.position();
  return status;
}

status_t Parcel::readInt32(int32_t* value) const {
  return readItem([value](wire::ItemReader& reader) { return reader.readInt32(value); });
}

int32_t Parcel::readInt32() const {
  int32_t value = 0;
  // A failed read returns 0, which cannot be told apart from a stored 0.
  return readInt32(&value) == OK ? value : 0;
}

status_t Parcel::readString16(String16* text, bool* isNull) const {
  return readItem(
      [text, isNull](wire::ItemReader& reader) { return reader.readString16(text, isNull); });
}

String16 Parcel::readString16() const {
  String16 text;
  return readString16(&text) == OK ? text : String16();
}

bool Parcel::enforceInterface(const String16& descriptor) const {
  String16 token;
  bool isNull = false;
  // A null token fails the check, as does a read error.
  if (readString16(&token, &isNull) != OK || isNull) return false;
  return token == descriptor;
}

status_t Parcel::readStrongBinder(sp<IBinder>* binder) const {
  status_t status = readItem([](wire::ItemReader& reader) { return reader.readNullBinder(); });
  // The item can only be a null binder, so success leaves *binder cleared.
  if (status == OK) binder->clear();
  return status;
}

void Parcel::setDataPosition(size_t position) const {
  // A position past the end is clamped to the end, so the next read fails instead of reading out
  // of bounds.
  position_ = position < data_.size() ? position : data_.size();
}

status_t Parcel::setData(const uint8_t* bytes, size_t size) {
  // Checked before anything changes: a refused size leaves the old data, position and error in
  // place.
  if (size > kMaxDataSize) return TOO_LARGE;
  if (size > 0 && bytes == nullptr) return BAD_VALUE;
  data_.assign(bytes, bytes + size);
  position_ = 0;
  error_ = OK;
  return OK;
}

void Parcel::freeData() {
  data_.clear();
  // Releases the buffer's memory, not just its contents.
  data_.shrink_to_fit();
  position_ = 0;
  error_ = OK;
}

void Parcel::setError(status_t status) {
  // freeData() resets error_ to OK, so the status is set after it; the parcel then reads as empty
  // and every write returns `status`.
  freeData();
  error_ = status;
}

}  // namespace ipc
