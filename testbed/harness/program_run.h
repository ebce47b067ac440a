// Runs a program to its end as the benchmarks time it: started with
// posix_spawn, standard input from /dev/null, standard output and error
// into one pipe that is read to its end, then reaped. Every program timed
// side by side goes through this same path, so the harness costs the same
// for each.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
  bool started = false;      // false: the program could not be started at all
  bool exited = false;       // ended by exit (not by a signal)
  int exitStatus = -1;       // valid when `exited`
  std::string output;        // standard output and error, interleaved
  long contextSwitches = 0;  // the program's own, voluntary and involuntary
};

// argv[0] is looked up in PATH when it has no slash. The program inherits
// this process's environment.
ProgramResult runProgram(const std::vector<std::string>& argv);

// True when the program ran and exited with status 0.
bool succeeded(const ProgramResult& result);

}  // namespace testsupport
