// The three commands. Each is entered with the cursor on its command word,
// writes only its own output, and returns to the driver's end of the run;
// none of them exits the process. A lookup or listing that finds the
// manager unusable (isManagerFailure) ends each with the message and
// status 20 of a run that reaches no manager; nothing else is written then.
#pragma once

#include "ipc/IServiceManager.h"
#include "ipc/RefBase.h"
#include "run_state.h"

namespace service {

// `check SERVICE`: "Service NAME: found" or ": not found" on aout.
void runCheck(const ipc::sp<ipc::IServiceManager>& manager, RunState& run);
// `list`: a header with the count, then one line per registered service.
void runList(const ipc::sp<ipc::IServiceManager>& manager, RunState& run);
// `call SERVICE CODE ARGUMENTS...`: one transaction, then its reply.
void runCall(const ipc::sp<ipc::IServiceManager>& manager, RunState& run);

}  // namespace service
