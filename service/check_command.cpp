#include "commands.h"
#include "ipc/TextOutput.h"
#include "service_manager_access.h"

namespace service {

void runCheck(const ipc::sp<ipc::IServiceManager>& manager, RunState& run) {
  advance(run);
  if (!hasWord(run)) {
    reportUsageError(run, "service: No service specified for check");
    return;
  }
  // The name is printed as it stands on the command line, not converted.
  const char* name = currentWord(run);
  const bool found = findService(manager, name) != nullptr;
  ipc::aout << "Service " << name << (found ? ": found" : ": not found") << ipc::endl;
}

}  // namespace service
