// Transactions between a client's proxy and the service host that holds
// the object:
//
//   TRANSACTION        uint32 handle, uint32 code, uint32 flags, then the
//                      data parcel's bytes to the end of the payload
//   TRANSACTION_REPLY  int32 status, then (status OK only) the reply
//                      parcel's bytes to the end of the payload
//
// Parcel::kMaxDataSize is chosen so that every TRANSACTION within the frame
// limit carries a data parcel a host can hold, and every reply parcel fits
// in a reply frame.
#pragma once

#include <cstdint>
#include <vector>

#include "Frame.h"
#include "ipc/Parcel.h"
#include "ipc/Status.h"

namespace ipc::wire {

constexpr size_t kTransactionHeaderSize = 12;
constexpr size_t kTransactionReplyHeaderSize = 4;
static_assert(kFrameHeaderSize + kTransactionHeaderSize + Parcel::kMaxDataSize == kMaxFrameSize,
              "the largest data parcel fills a transaction frame exactly");

struct TransactionHeader {
  uint32_t handle = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
};

// Replaces the contents of `frame` (a buffer the caller reuses) with the
// transaction.
void encodeTransaction(const TransactionHeader& header, const Parcel& data,
                       std::vector<uint8_t>* frame);
std::vector<uint8_t> encodeTransaction(const TransactionHeader& header, const Parcel& data);
// Fills `header` and `data`; BAD_PARCEL when the payload is too short.
[[nodiscard]] status_t decodeTransaction(const FrameView& frame, TransactionHeader* header,
                                         Parcel* data);

// Appends the reply frame; `reply` is ignored unless `status` is OK.
void appendTransactionReply(status_t status, const Parcel& reply, std::vector<uint8_t>* out);
std::vector<uint8_t> encodeTransactionReply(status_t status, const Parcel& reply);
// Returns the host's status and fills `reply` when it is OK; BAD_PARCEL for
// a reply that does not parse.
[[nodiscard]] status_t decodeTransactionReply(const FrameView& frame, Parcel* reply);

}  // namespace ipc::wire
