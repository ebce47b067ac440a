// The simulator's command line:
//
//   tarrim-simulator [--step STEP]... [--device PATH] [--refuse METHOD]...
//                    [--reply-timeout MS] [--timing] [--help]
//
// Steps are described in script_step.h; METHOD is RegisterAgent,
// UnregisterAgent or CreatePairedDevice.
#pragma once

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "script_step.h"

namespace simulator {

struct Configuration {
  std::vector<Step> steps;
  std::string devicePath;                // first argument of the standard requests
  std::set<std::string> refusedMethods;  // adapter methods answered with an error
  int replyTimeoutMilliseconds = 25000;  // how long a call on the agent may stay unanswered
  bool showTiming = false;               // append " (N ms)" to every traced call
};

enum class ParseOutcome { Run, Help, UsageError };

// Fills `configuration` from the arguments; on UsageError a message has
// already been written to standard error.
ParseOutcome parseCommandLine(int argc, char** argv, Configuration& configuration);

void printUsage(std::FILE* stream);

}  // namespace simulator
