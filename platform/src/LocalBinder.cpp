#include "ipc/IBinder.h"

namespace ipc {

status_t LocalBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                      uint32_t flags) {
  if (reply == nullptr) return BAD_VALUE;
  // Emptied, keeping its buffer for the object to write into.
  (void)reply->setData(nullptr, 0);  // of 0 bytes: cannot fail
  status_t status = data.errorCheck();
  if (status == OK) {
    status = code == DESCRIPTOR_QUERY_TRANSACTION ? reply->writeString16(descriptor_)
                                                  : onTransaction(code, data, reply, flags);
  }
  // A reply a write failed on is incomplete: the transaction fails with
  // that error rather than hand it out.
  if (status == OK) status = reply->errorCheck();
  if (status != OK) reply->setError(status);
  return status;
}

}  // namespace ipc
