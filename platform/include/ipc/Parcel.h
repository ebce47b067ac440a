// A parcel: the data of one transaction or its reply.
//
// Wire format (little-endian; every item ends on a multiple of 4 bytes):
//   int32          4 bytes
//   String16       int32 N (length in UTF-16 units), the N units, one zero
//                  unit, zero bytes up to a multiple of 4; a null string is
//                  the int32 -1 alone
//   interface      the descriptor, written as a String16
//   token
//   strong binder  int32 kind, int32 handle; a null binder is kind 0, handle 0
//
// Reads are bounds-checked: a read that would run past the end, or that
// meets a malformed length, fails with a status, leaves the read position
// where it was and never touches memory outside the parcel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipc/RefBase.h"
#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipc {

class IBinder;
class TextOutput;

class Parcel {
 public:
  // No parcel grows beyond this many bytes: the largest that still fits,
  // with the transaction's own header, in one frame of the platform (1 MiB
  // with its 12-byte header), so that every parcel can be sent and every
  // data parcel echoed back.
  static constexpr size_t kMaxDataSize = 1024 * 1024 - 12 - 12;

  Parcel() = default;

  // Writers append one item and return OK, or the reason nothing was
  // written: TOO_LARGE when the item does not fit, BAD_VALUE for a non-null
  // binder. A failed write puts the parcel in that error state (errors are
  // sticky): every later write does nothing and returns the same status,
  // and a transaction refuses to send the parcel (see IBinder), so a
  // half-written parcel never leaves the process: a writer's status may be
  // left unchecked, the parcel keeps it. setData() and freeData()
  // clear the error.
  status_t writeInt32(int32_t value);
  status_t writeString16(const String16& text);
  // `units` null writes the null string (the int32 -1).
  status_t writeString16(const char16_t* units, size_t length);
  status_t writeInterfaceToken(const String16& descriptor);
  // A null binder is written as kind 0, handle 0. Objects cannot travel
  // inside parcels on this platform: a non-null binder fails with BAD_VALUE.
  status_t writeStrongBinder(const sp<IBinder>& binder);

  // Readers read at the read position and advance past the item on success.
  [[nodiscard]] status_t readInt32(int32_t* value) const;
  int32_t readInt32() const;  // 0 when the read fails
  // A null string reads as OK with an empty `text` and *isNull set.
  [[nodiscard]] status_t readString16(String16* text, bool* isNull = nullptr) const;
  String16 readString16() const;  // empty when the read fails
  // Reads an interface token and tells whether it equals `descriptor`.
  bool enforceInterface(const String16& descriptor) const;
  // Reads a strong binder reference; only the null reference (kind 0,
  // handle 0) exists on this platform, anything else is BAD_PARCEL.
  [[nodiscard]] status_t readStrongBinder(sp<IBinder>* binder) const;

  const uint8_t* data() const { return data_.data(); }
  size_t dataSize() const { return data_.size(); }
  size_t dataPosition() const { return position_; }
  size_t dataAvail() const { return data_.size() - position_; }
  // Moves the read position; a position past the end is clamped to the end.
  void setDataPosition(size_t position) const;

  // Replaces the contents with a copy of `size` bytes (the read position
  // goes to 0 and the error is cleared). TOO_LARGE beyond kMaxDataSize.
  [[nodiscard]] status_t setData(const uint8_t* bytes, size_t size);
  void freeData();

  // A parcel left by a failed transaction carries that failure: setError
  // empties it and records the status. errorCheck returns the status a
  // parcel carries (from setError or a failed write), OK otherwise.
  void setError(status_t status);
  status_t errorCheck() const { return error_; }

  // Writes "Parcel(N bytes)" and, for N > 0, one hexdump-style line per 16
  // bytes, each beginning with "\n"; no newline after the last line. A parcel
  // carrying an error writes "Parcel(error: STATUS NAME: meaning)".
  // `flags` is reserved and must be 0.
  void print(TextOutput& to, uint32_t flags = 0) const;

 private:
  // Checks that `size` more bytes fit; on failure records the error.
  status_t reserveItem(size_t size);
  template <typename Read>
  status_t readItem(Read read) const;

  std::vector<uint8_t> data_;
  mutable size_t position_ = 0;
  status_t error_ = OK;
};

}  // namespace ipc
