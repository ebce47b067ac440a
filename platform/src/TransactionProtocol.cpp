/*
 * Encodes and decodes TRANSACTION and TRANSACTION_REPLY frames. Each payload is fixed
 * little-endian fields followed by a parcel's bytes, framed by appendFrame(). The functions
 * returning a vector wrap the buffer-filling ones. Both decoders check the frame type and the
 * minimum payload size before reading any field, so a short or mistyped frame yields BAD_PARCEL.
 */
#include "TransactionProtocol.h"

#include "WireFormat.h"

namespace ipc::wire {

void encodeTransaction(const TransactionHeader& header, const Parcel& data,
                       std::vector<uint8_t>* frame) {
  uint8_t fields[kTransactionHeaderSize];
  storeLittleEndian32(fields, header.handle);
  storeLittleEndian32(fields + 4, header.code);
  storeLittleEndian32(fields + 8, header.flags);
  // appendFrame() appends, so the buffer is cleared first; appendTransactionReply() does not
  // clear, which lets several replies gather in one buffer.
  frame->clear();
  appendFrame(kTransaction, {{fields, sizeof fields}, {data.data(), data.dataSize()}}, frame);
}

std::vector<uint8_t> encodeTransaction(const TransactionHeader& header, const Parcel& data) {
  std::vector<uint8_t> frame;
  encodeTransaction(header, data, &frame);
  return frame;
}

status_t decodeTransaction(const FrameView& frame, TransactionHeader* header, Parcel* data) {
  if (frame.type != kTransaction || frame.size < kTransactionHeaderSize) return BAD_PARCEL;
  const uint8_t* fields = frame.payload;
  header->handle = loadLittleEndian32(fields);
  header->code = loadLittleEndian32(fields + 4);
  header->flags = loadLittleEndian32(fields + 8);
  // Whatever setData() reports, failure included, is returned as the decode result.
  return data->setData(fields + kTransactionHeaderSize, frame.size - kTransactionHeaderSize);
}

void appendTransactionReply(status_t status, const Parcel& reply, std::vector<uint8_t>* out) {
  uint8_t statusField[kTransactionReplyHeaderSize];
  storeLittleEndian32(statusField, static_cast<uint32_t>(status));
  // A failed call sends only the 4-byte status field and no reply bytes.
  const size_t replySize = status == OK ? reply.dataSize() : 0;
  appendFrame(kTransactionReply, {{statusField, sizeof statusField}, {reply.data(), replySize}},
              out);
}

std::vector<uint8_t> encodeTransactionReply(status_t status, const Parcel& reply) {
  std::vector<uint8_t> frame;
  appendTransactionReply(status, reply, &frame);
  return frame;
}

status_t decodeTransactionReply(const FrameView& frame, Parcel* reply) {
  if (frame.type != kTransactionReply || frame.size < kTransactionReplyHeaderSize) {
    return BAD_PARCEL;
  }
  // The field is stored as uint32 and cast back, so negative error codes survive the round trip
  // through two's complement.
  const auto status = static_cast<status_t>(loadLittleEndian32(frame.payload));
  if (status != OK) return status;
  if (reply->setData(frame.payload + kTransactionReplyHeaderSize,
                     frame.size - kTransactionReplyHeaderSize) != OK) {
    // Any setData() failure is reported as TOO_LARGE rather than as setData()'s own status.
    return TOO_LARGE;
  }
  return OK;
}

}  // namespace ipc::wire
