/*
 * Implements the word cursor over the argument vector and the usage-error report.
 */
#include "run_state.h"

#include "ipc/TextOutput.h"

namespace service {

const char kUsageText[] =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

bool hasWord(const RunState& run) { return run.cursor < run.wordCount; }

// The index is not checked here; callers test hasWord first.
const char* currentWord(const RunState& run) { return run.words[run.cursor]; }

void advance(RunState& run) { ++run.cursor; }

void reportUsageError(RunState& run, const char* message, const char* detail) {
  ipc::aerr << message;
  if (detail != nullptr) ipc::aerr << detail;
  ipc::aerr << ipc::endl;
  run.exitStatus = kStatusUsageError;
  // This flag brings the usage text at the end of the run; reportMissingService sets status 10
  // without it.
  run.usageRequested = true;
}

}  // namespace service
