/*
 * Sorts manager statuses into answers and failures.
 */
#include "manager_failure.h"

#include "ipc/TextOutput.h"

namespace service {

bool isManagerFailure(ipc::status_t status) {
  return status != ipc::OK && status != ipc::NAME_NOT_FOUND;
}

void reportNoServiceManager(RunState& run) {
  // Flushing aout first puts the lines already printed ahead of this message.
  ipc::aout.flush();
  ipc::aerr << "service: Unable to get default service manager!" << ipc::endl;
  run.exitStatus = kStatusNoServiceManager;
}

}  // namespace service
