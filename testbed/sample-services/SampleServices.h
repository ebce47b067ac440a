// The objects sample-services hosts, for the demo and the tests.
#pragma once

#include "ipc/IBinder.h"

namespace sampleservices {

// "demo.IEcho": answers every code with the exact bytes it was sent.
class EchoService : public ipc::LocalBinder {
 public:
  EchoService() : LocalBinder(ipc::String16("demo.IEcho")) {}

 protected:
  ipc::status_t onTransaction(uint32_t code, const ipc::Parcel& data, ipc::Parcel* reply,
                              uint32_t flags) override;
};

// "demo.ICalculator": code kAdd takes the interface token and two int32
// values and answers with their sum (wrapping on overflow) as one int32.
class CalculatorService : public ipc::LocalBinder {
 public:
  static constexpr uint32_t kAdd = 1;
  CalculatorService() : LocalBinder(ipc::String16("demo.ICalculator")) {}

 protected:
  ipc::status_t onTransaction(uint32_t code, const ipc::Parcel& data, ipc::Parcel* reply,
                              uint32_t flags) override;
};

// An object with a descriptor and no transactions: the empty descriptor
// makes "mute", and "demo.IExtra" the scale-run extras.
class SilentService : public ipc::LocalBinder {
 public:
  explicit SilentService(const char* descriptor) : LocalBinder(ipc::String16(descriptor)) {}

 protected:
  ipc::status_t onTransaction(uint32_t code, const ipc::Parcel& data, ipc::Parcel* reply,
                              uint32_t flags) override;
};

}  // namespace sampleservices
