// Fuzz target: Parcel's readers and Parcel::print on arbitrary bytes.
//
// Input: byte 0 is the number of operations N (modulo 33), the next N bytes
// choose them, the rest is the parcel. Each operation byte picks a reader
// (or a jump of the read position) with its low three bits; the parcel is
// then printed. Besides the sanitizers, the documented contracts are
// checked:
//   - a failed read leaves the read position where it was;
//   - the readers are strict, so writing back what a read returned
//     reproduces exactly the bytes it consumed;
//   - the print has the documented header and one line of the right length
//     per 16 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ipc/IBinder.h"
#include "ipc/Parcel.h"
#include "ipc/TextOutput.h"
#include "support/check.h"

namespace {

using fuzzsupport::check;

// Checks that `rewritten` (a parcel holding just what a read returned,
// written back) equals the bytes the read consumed.
void checkConsumed(const ipc::Parcel& parcel, size_t before, const ipc::Parcel& rewritten) {
  size_t consumed = parcel.dataPosition() - before;
  check(consumed == rewritten.dataSize() && std::memcmp(parcel.data() + before, rewritten.data(), consumed) == 0,
        "a read accepted bytes that do not write back the same");
}

// Runs one read chosen by `op`; returns its status.
ipc::status_t readOne(const ipc::Parcel& parcel, uint8_t op, ipc::Parcel* rewritten) {
  static const ipc::String16 kDescriptor("demo.IEcho");
  switch (op & 7) {
    case 0: {
      int32_t value = 0;
      ipc::status_t status = parcel.readInt32(&value);
      if (status == ipc::OK) rewritten->writeInt32(value);
      return status;
    }
    case 1: {
      size_t before = parcel.dataPosition();
      int32_t value = parcel.readInt32();
      if (parcel.dataPosition() == before) check(value == 0, "a failed readInt32() is not 0");
      rewritten->writeInt32(value);
      return parcel.dataPosition() == before ? ipc::NOT_ENOUGH_DATA : ipc::OK;
    }
    case 2:
    case 3: {
      ipc::String16 text;
      bool isNull = false;
      ipc::status_t status = parcel.readString16(&text, &isNull);
      if (status == ipc::OK) isNull ? rewritten->writeString16(nullptr, 0) : rewritten->writeString16(text);
      return status;
    }
    case 4: {
      size_t before = parcel.dataPosition();
      ipc::String16 text = parcel.readString16();
      check(parcel.dataPosition() != before || text.empty(), "a failed readString16() is not empty");
      return parcel.dataPosition() == before ? ipc::BAD_PARCEL : ipc::OK;
    }
    case 5: {
      ipc::sp<ipc::IBinder> binder;
      ipc::status_t status = parcel.readStrongBinder(&binder);
      if (status == ipc::OK) {
        check(binder == nullptr, "a binder read as non-null");
        rewritten->writeStrongBinder(binder);
      }
      return status;
    }
    case 6:
      parcel.enforceInterface(kDescriptor);
      return ipc::OK;
    default:
      parcel.setDataPosition(op >> 3);
      return ipc::OK;
  }
}

void runReads(const ipc::Parcel& parcel, const uint8_t* ops, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    size_t before = parcel.dataPosition();
    ipc::Parcel rewritten;
    ipc::status_t status = readOne(parcel, ops[i], &rewritten);
    check(parcel.dataPosition() <= parcel.dataSize(), "the read position is past the end");
    uint8_t kind = ops[i] & 7;
    if (status != ipc::OK) {
      check(parcel.dataPosition() == before, "a failed read moved the read position");
    } else if (kind != 4 && kind != 6 && kind != 7) {
      checkConsumed(parcel, before, rewritten);
    }
  }
}

void checkPrint(const ipc::Parcel& parcel) {
  ipc::StringTextOutput out;
  parcel.print(out);
  std::string header = "Parcel(" + std::to_string(parcel.dataSize()) + " bytes)";
  const std::string& text = out.str();
  check(text.compare(0, header.size(), header) == 0, "print does not start with its header");
  // "\n  " offset(8) ' ' then 16 columns of "xx " with a space before the
  // 1st and 9th, " |", the ASCII column, '|': 65 characters plus one per byte.
  size_t lines = (parcel.dataSize() + 15) / 16;
  check(text.size() == header.size() + 65 * lines + parcel.dataSize(), "print has the wrong length");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t opCount = std::min<size_t>(data[0] % 33, size - 1);
  const uint8_t* ops = data + 1;
  ipc::Parcel parcel;
  if (parcel.setData(ops + opCount, size - 1 - opCount) != ipc::OK) return 0;
  runReads(parcel, ops, opCount);
  checkPrint(parcel);
  // A parcel that carries an error prints the status instead of bytes.
  ipc::Parcel failed;
  failed.setError(static_cast<ipc::status_t>(parcel.readInt32()));
  ipc::StringTextOutput out;
  failed.print(out);
  return 0;
}
