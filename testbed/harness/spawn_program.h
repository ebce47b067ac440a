// The one place where the harness starts a program (posix_spawn, which
// costs the same for every program and whatever the size of the caller).
// Used by ChildProcess only.
#pragma once

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

namespace testsupport {

// Where one standard stream of the new program comes from: a file opened
// with `flags` (mode 0600 when created), or a descriptor duplicated. The
// streams are set up in order, so descriptor 1 as the source of stream 2
// is the new program's standard output (both streams then share it).
struct StreamSource {
  std::string path;
  int flags = 0;
  int descriptor = -1;
};

// Starts command[0] (looked up in PATH when it has no slash) with
// `command` as its arguments and `environment` (NAME=VALUE texts) as its
// whole environment. The program gets `streams` as its descriptors 0, 1
// and 2, `handed` as its descriptors 3, 4, ... and no other descriptor of
// the caller, joins the guard's process
// group (process_guard.h), starts with SIGPIPE at its default action and
// no signal blocked. Returns its pid, or -1 with the reason in `failure`.
pid_t spawnProgram(const std::vector<std::string>& command,
                   const std::vector<std::string>& environment,
                   const std::array<StreamSource, 3>& streams, const std::vector<int>& handed,
                   std::string* failure);

}  // namespace testsupport
