#include "TransactionProtocol.h"

namespace ipc::wire {

std::vector<uint8_t> encodeTransaction(const TransactionHeader& header, const Parcel& data) {
  std::vector<uint8_t> frame;
  encodeTransaction(header, data, &frame);
  return frame;
}

void encodeTransaction(const TransactionHeader& header, const Parcel& data,
                       std::vector<uint8_t>* frame) {
  uint8_t fields[kTransactionHeaderSize];
  storeLittleEndian32(fields, header.handle);
  storeLittleEndian32(fields + 4, header.code);
  storeLittleEndian32(fields + 8, header.flags);
  encodeFrame(kTransaction, {{fields, sizeof fields}, {data.data(), data.dataSize()}}, frame);
}

status_t decodeTransaction(const Frame& frame, TransactionHeader* header, Parcel* data) {
  if (frame.type != kTransaction || frame.payload.size() < kTransactionHeaderSize) {
    return BAD_PARCEL;
  }
  const uint8_t* fields = frame.payload.data();
  header->handle = loadLittleEndian32(fields);
  header->code = loadLittleEndian32(fields + 4);
  header->flags = loadLittleEndian32(fields + 8);
  return data->setData(fields + kTransactionHeaderSize,
                       frame.payload.size() - kTransactionHeaderSize);
}

std::vector<uint8_t> encodeTransactionReply(status_t status, const Parcel& reply) {
  uint8_t statusField[4];
  storeLittleEndian32(statusField, static_cast<uint32_t>(status));
  size_t replySize = status == OK ? reply.dataSize() : 0;
  return encodeFrame(kTransactionReply,
                     {{statusField, sizeof statusField}, {reply.data(), replySize}});
}

status_t decodeTransactionReply(const Frame& frame, Parcel* reply) {
  if (frame.type != kTransactionReply || frame.payload.size() < 4) return BAD_PARCEL;
  auto status = static_cast<status_t>(loadLittleEndian32(frame.payload.data()));
  if (status != OK) return status;
  if (reply->setData(frame.payload.data() + 4, frame.payload.size() - 4) != OK) return TOO_LARGE;
  return OK;
}

}  // namespace ipc::wire
