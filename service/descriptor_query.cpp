/*
 * Sends the descriptor query with an empty data parcel and reads the reply's first item as a
 * String16.
 */
#include "descriptor_query.h"

#include "ipc/Parcel.h"

namespace service {

ipc::String16 queryDescriptor(const ipc::sp<ipc::IBinder>& binder) {
  if (binder == nullptr) return ipc::String16();
  ipc::Parcel data;
  ipc::Parcel reply;
  if (binder->sendTransaction(DESCRIPTOR_QUERY_CODE, data, &reply, 0) != ipc::OK) {
    return ipc::String16();
  }
  return reply.readString16();
}

}  // namespace service
