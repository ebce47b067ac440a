/*
 * Times round trips of a small parcel to the echo service in batches and keeps a running total
 * across the batches. The constructor looks echo up and makes one untimed round trip to check it.
 * Each measure() call then adds its batch's seconds and count, and a single failed round trip
 * leaves the yardstick invalid for good.
 */
#include "echo_round_trip.h"

#include <chrono>

#include "ipc/IServiceManager.h"

namespace servicebench {

ipc::Parcel smallParcel() {
  ipc::Parcel parcel;
  parcel.writeInterfaceToken(ipc::String16("demo.IEcho"));
  parcel.writeInt32(42);
  return parcel;
}

ipc::sp<ipc::IBinder> findEcho() {
  const ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  return manager == nullptr ? nullptr : manager->findService(ipc::String16("echo"));
}

bool echoOnce(const ipc::sp<ipc::IBinder>& echo, const ipc::Parcel& data, ipc::Parcel* reply) {
  return echo->sendTransaction(1, data, reply) == ipc::OK && reply->dataSize() == data.dataSize();
}

EchoYardstick::EchoYardstick() : echo_(findEcho()), data_(smallParcel()) {
  valid_ = echo_ != nullptr && echoOnce(echo_, data_, &reply_);
}

double EchoYardstick::measure(int count) {
  if (!valid_ || count <= 0) return 0;
  const auto start = std::chrono::steady_clock::now();
  // A failure ends the batch, and that batch then adds nothing to the totals.
  for (int i = 0; i < count && valid_; ++i) valid_ = echoOnce(echo_, data_, &reply_);
  if (!valid_) return 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  totalSeconds_ += seconds;
  measured_ += count;
  return seconds / count;
}

double EchoYardstick::meanSeconds() const {
  return measured_ == 0 ? 0 : totalSeconds_ / static_cast<double>(measured_);
}

}  // namespace servicebench
