// Transactions between a client's proxy and the service host that holds
// the object:
//
//   TRANSACTION        uint32 handle, uint32 code, uint32 flags, then the
//                      data parcel's bytes to the end of the payload
//   TRANSACTION_REPLY  int32 status, then (status OK only) the reply
//                      parcel's bytes to the end of the payload
#pragma once

#include <cstdint>
#include <vector>

#include "Frame.h"
#include "ipc/Parcel.h"
#include "ipc/Status.h"

namespace ipc::wire {

constexpr size_t kTransactionHeaderSize = 12;

struct TransactionHeader {
  uint32_t handle = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
};

std::vector<uint8_t> encodeTransaction(const TransactionHeader& header, const Parcel& data);
// The same into a reused buffer (see encodeFrame).
void encodeTransaction(const TransactionHeader& header, const Parcel& data,
                       std::vector<uint8_t>* frame);
// Fills `header` and `data`; BAD_PARCEL when the payload is too short.
status_t decodeTransaction(const Frame& frame, TransactionHeader* header, Parcel* data);

// `reply` is ignored unless `status` is OK.
std::vector<uint8_t> encodeTransactionReply(status_t status, const Parcel& reply);
// Returns the host's status and fills `reply` when it is OK; BAD_PARCEL for
// a reply that does not parse.
status_t decodeTransactionReply(const Frame& frame, Parcel* reply);

}  // namespace ipc::wire
