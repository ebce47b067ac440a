#include "commands.h"
#include "ipc/String16.h"
#include "ipc/TextOutput.h"

namespace service {

void runCheck(const ipc::sp<ipc::IServiceManager>& manager, RunState& run) {
  advance(run);
  if (!hasWord(run)) {
    reportUsageError(run, "service: No service specified for check");
    return;
  }
  // The name is printed as it stands on the command line, not converted.
  const char* name = currentWord(run);
  const bool found = manager->findService(ipc::String16(name)) != nullptr;
  ipc::aout << "Service " << name << (found ? ": found" : ": not found") << ipc::endl;
}

}  // namespace service
