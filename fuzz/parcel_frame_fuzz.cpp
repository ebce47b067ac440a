// Fuzz target: arbitrary bytes through the frame decoder and every payload
// decoder, and as a parcel read item by item. Nothing may crash, read out
// of bounds or leak; a parcel read that fails must not move the position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Frame.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "ipc/IBinder.h"
#include "ipc/Parcel.h"

namespace {

void decodeEveryWay(const ipc::wire::Frame& frame) {
  ipc::wire::Registration registration;
  ipc::wire::decodeRegisterRequest(frame, &registration);
  ipc::String16 name;
  bool fromStart = false;
  ipc::wire::decodeLookupRequest(frame, &name);
  ipc::wire::decodeListRequest(frame, &name, &fromStart);
  ipc::wire::Location location;
  ipc::wire::decodeLookupReply(frame, &location);
  std::vector<ipc::String16> names;
  bool more = false;
  ipc::wire::decodeListReply(frame, &names, &more);
  ipc::wire::TransactionHeader header;
  ipc::Parcel parcel;
  ipc::wire::decodeTransaction(frame, &header, &parcel);
  ipc::wire::decodeTransactionReply(frame, &parcel);
}

// Reads items in an order chosen by the data itself.
void readItems(const uint8_t* data, size_t size) {
  ipc::Parcel parcel;
  if (parcel.setData(data, size) != ipc::OK) return;
  for (size_t step = 0; step < 64 && parcel.dataAvail() > 0; ++step) {
    size_t before = parcel.dataPosition();
    ipc::status_t status;
    switch (data[step % size] % 3) {
      case 0: {
        int32_t value;
        status = parcel.readInt32(&value);
        break;
      }
      case 1: {
        ipc::String16 text;
        status = parcel.readString16(&text);
        break;
      }
      default: {
        ipc::sp<ipc::IBinder> binder;
        status = parcel.readStrongBinder(&binder);
        break;
      }
    }
    if (status != ipc::OK && parcel.dataPosition() != before) std::abort();
    if (status != ipc::OK) parcel.setDataPosition(before + 4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ipc::wire::FrameDecoder decoder;
  decoder.append(data, size);
  ipc::wire::Frame frame;
  while (decoder.next(&frame) == ipc::wire::FrameDecoder::Result::kFrame) decodeEveryWay(frame);
  if (size > 0) readItems(data, size);
  return 0;
}
