#include "manager_failure.h"

#include "ipc/TextOutput.h"

namespace service {

bool isManagerFailure(ipc::status_t status) {
  switch (status) {
    case ipc::NO_SERVICE_MANAGER:
    case ipc::DEAD_OBJECT:
    case ipc::TIMED_OUT:
    case ipc::BAD_PARCEL:
    case ipc::TOO_LARGE:
      return true;
    default:
      return ipc::systemErrorOf(status) != 0;
  }
}

void reportNoServiceManager(RunState& run) {
  ipc::aout.flush();
  ipc::aerr << "service: Unable to get default service manager!" << ipc::endl;
  run.exitStatus = kStatusNoServiceManager;
}

}  // namespace service
