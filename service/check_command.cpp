#include "commands.h"
#include "ipc/String16.h"
#include "ipc/TextOutput.h"
#include "manager_failure.h"

namespace service {

void runCheck(const ipc::sp<ipc::IServiceManager>& manager, RunState& run) {
  advance(run);
  if (!hasWord(run)) {
    reportUsageError(run, "service: No service specified for check");
    return;
  }
  // The name is printed as it stands on the command line, not converted.
  const char* name = currentWord(run);
  ipc::sp<ipc::IBinder> binder;
  const ipc::status_t status = manager->findService(ipc::String16(name), &binder);
  if (isManagerFailure(status)) {
    reportNoServiceManager(run);
    return;
  }
  ipc::aout << "Service " << name << (binder != nullptr ? ": found" : ": not found") << ipc::endl;
}

}  // namespace service
