// When a status from the service manager means there is no service manager
// to speak of, and how a run says so.
#pragma once

#include "ipc/Status.h"
#include "run_state.h"

namespace service {

// True when `status`, from a lookup or a listing, says that the manager
// gave no answer to the question: nothing answers at its socket
// (NO_SERVICE_MANAGER), it hung up (DEAD_OBJECT), it did not answer in time
// (TIMED_OUT, also when the init system holds its socket and no manager
// serves it), its reply was malformed (BAD_PARCEL, TOO_LARGE), it refused
// to serve this user (LIMIT_EXCEEDED) or the system failed (a system
// error). Only OK and NAME_NOT_FOUND answer it: anything else printed as
// "not found" or an empty list would be a failure shown as a result.
bool isManagerFailure(ipc::status_t status);

// "service: Unable to get default service manager!" on aerr, after what
// aout holds so far, and status 20 for the run.
void reportNoServiceManager(RunState& run);

}  // namespace service
