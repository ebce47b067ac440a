// When a status from the service manager means there is no service manager
// to speak of, and how a run says so.
#pragma once

#include "ipc/Status.h"
#include "run_state.h"

namespace service {

// True when `status`, from a lookup or a listing, says that the manager
// cannot be used: nothing answers at its socket (NO_SERVICE_MANAGER), it
// hung up (DEAD_OBJECT), it did not answer in time (TIMED_OUT, also when
// the init system holds its socket and no manager serves it), its reply was
// malformed (BAD_PARCEL, TOO_LARGE) or the system failed (a system error).
// False for OK, for NAME_NOT_FOUND and for every status the manager itself
// answers with: those are answers.
bool isManagerFailure(ipc::status_t status);

// "service: Unable to get default service manager!" on aerr, after what
// aout holds so far, and status 20 for the run.
void reportNoServiceManager(RunState& run);

}  // namespace service
