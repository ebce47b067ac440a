// The manager's command line:
//
//   service-manager [--verbose] [--max-connections-per-user N]
//                   [--max-connections N] [--max-buffer-per-user BYTES]
//                   [--max-buffer BYTES] [--frame-timeout MS]
//
// Numbers are read strictly: decimal digits only (no sign, no blanks, no
// other base), at least 1, at most the option's maximum.
#pragma once

#include <cstdint>
#include <string>

#include "ServingLimits.h"

namespace ipcmanager {

struct ManagerOptions {
  bool verbose = false;
  ipc::wire::ServingLimits limits;
};

// Fills `options` from argv. False, with the reason in `*error`, for an
// unknown option, a missing value or a value that is not a number in range.
bool parseManagerOptions(int argc, char** argv, ManagerOptions* options, std::string* error);

extern const char kManagerUsage[];

// Reads `text` as a decimal number from 1 to `maximum`; false otherwise.
bool parseCount(const char* text, uint64_t maximum, uint64_t* value);

}  // namespace ipcmanager
