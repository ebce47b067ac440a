/*
 * Implements the transaction handlers of the three sample objects. The echo copies the request's
 * bytes into the reply whatever the code. The calculator checks the code, the interface token and
 * two int32 operands before writing one sum. The silent object rejects every transaction.
 */
#include "SampleServices.h"

namespace sampleservices {

ipc::status_t EchoService::onTransaction(uint32_t, const ipc::Parcel& data, ipc::Parcel* reply,
                                         uint32_t) {
  return reply->setData(data.data(), data.dataSize());
}

ipc::status_t CalculatorService::onTransaction(uint32_t code, const ipc::Parcel& data,
                                               ipc::Parcel* reply, uint32_t) {
  if (code != kAdd) return ipc::UNKNOWN_TRANSACTION;
  if (!data.enforceInterface(descriptor())) return ipc::BAD_PARCEL;
  int32_t left = 0;
  int32_t right = 0;
  ipc::status_t status = data.readInt32(&left);
  // The second operand is read only after the first succeeded, so the status of the first failed
  // read is the one returned.
  if (status == ipc::OK) status = data.readInt32(&right);
  if (status != ipc::OK) return status;
  // Unsigned arithmetic: overflow wraps instead of being undefined.
  auto sum = static_cast<uint32_t>(left) + static_cast<uint32_t>(right);
  return reply->writeInt32(static_cast<int32_t>(sum));
}

ipc::status_t SilentService::onTransaction(uint32_t, const ipc::Parcel&, ipc::Parcel*, uint32_t) {
  return ipc::UNKNOWN_TRANSACTION;
}

}  // namespace sampleservices
