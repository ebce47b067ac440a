#include "ipc/RemoteBinder.h"

#include "FrameChannel.h"
#include "TransactionProtocol.h"

namespace ipc {

RemoteBinder::RemoteBinder(std::string endpoint, int32_t handle)
    : endpoint_(std::move(endpoint)), handle_(handle), channel_(new wire::FrameChannel) {}

RemoteBinder::~RemoteBinder() = default;

status_t RemoteBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  if (reply == nullptr) return BAD_VALUE;
  std::lock_guard<std::mutex> lock(mutex_);
  reply->freeData();
  status_t status = exchange(code, data, reply, flags);
  if (status != OK) reply->setError(status);
  return status;
}

status_t RemoteBinder::exchange(uint32_t code, const Parcel& data, Parcel* reply,
                                uint32_t flags) {
  if (dead_) return DEAD_OBJECT;
  if (!channel_->isOpen() && channel_->open(endpoint_, kReplyTimeout) != OK) {
    dead_ = true;
    return DEAD_OBJECT;
  }
  wire::Frame answer;
  status_t status = channel_->call(
      wire::encodeTransaction({static_cast<uint32_t>(handle_), code, flags}, data),
      wire::kTransactionReply, &answer);
  if (status == DEAD_OBJECT) dead_ = true;
  if (status != OK) return status;
  return wire::decodeTransactionReply(answer, reply);
}

}  // namespace ipc
