// How a host program of the testbed ends: while a StopOnTerminationSignals
// lives, SIGTERM or SIGINT makes its ServiceHost's serve() return, so that
// the program cleans up and exits with status 0; SIGPIPE is ignored, so a
// peer that goes away in the middle of a reply does not end it.
#pragma once

#include "ipc/ServiceHost.h"

namespace sampleservices {

class StopOnTerminationSignals {
 public:
  // Installs the handlers for `host`, which must outlive this object. One
  // at a time per process.
  explicit StopOnTerminationSignals(ipc::ServiceHost& host);
  // From now on a signal finds no host to stop.
  ~StopOnTerminationSignals();
  StopOnTerminationSignals(const StopOnTerminationSignals&) = delete;
  StopOnTerminationSignals& operator=(const StopOnTerminationSignals&) = delete;
};

}  // namespace sampleservices
