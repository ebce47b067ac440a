// The yardstick of the benchmarks: a small parcel (an interface token and
// one int32, as a typical call carries) sent to "echo" and back on a proxy
// whose connection is already open.
#pragma once

#include "ipc/IBinder.h"
#include "ipc/Parcel.h"

namespace servicebench {

ipc::Parcel smallParcel();

// "echo" as the service manager of this process's environment knows it;
// null when it cannot be found.
ipc::sp<ipc::IBinder> findEcho();

// One transaction to "echo"; true when the reply has the size of `data`.
bool echoOnce(const ipc::sp<ipc::IBinder>& echo, const ipc::Parcel& data, ipc::Parcel* reply);

// Echo round trips timed in small batches between the pieces of work a
// benchmark compares with them, so that work and yardstick are measured
// under the same machine load (on a shared machine the load drifts a lot
// over the length of a benchmark).
class EchoYardstick {
 public:
  // Looks "echo" up and opens the connection (neither is timed).
  EchoYardstick();

  bool valid() const { return valid_; }
  // Times `count` round trips and adds them to the total. Returns their
  // mean in seconds, or 0 (and the yardstick becomes invalid) when one
  // fails.
  double measure(int count);
  // The mean of every round trip measured so far; 0 before the first.
  double meanSeconds() const;

 private:
  ipc::sp<ipc::IBinder> echo_;
  ipc::Parcel data_;
  ipc::Parcel reply_;
  bool valid_ = false;
  double totalSeconds_ = 0;
  long measured_ = 0;
};

}  // namespace servicebench
