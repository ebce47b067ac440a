#include "service_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "commands.h"
#include "ipc/IServiceManager.h"
#include "ipc/TextOutput.h"
#include "manager_failure.h"
#include "run_state.h"

namespace service {

namespace {

// Every option, known or not, asks for the usage text and nothing else.
// The leading "+" keeps getopt from reordering the arguments: parsing stops
// at the first operand, so words after the command word are never options
// ("check -h" checks a service named "-h"). getopt's own diagnostic for an
// unknown option stays on.
void parseOptions(RunState& run) {
  while (getopt(run.wordCount, run.words, "+h?") != -1) {
    run.usageRequested = true;
  }
  run.cursor = optind;
  if (!hasWord(run)) run.usageRequested = true;
}

using Command = void (*)(const ipc::sp<ipc::IServiceManager>& manager, RunState& run);

struct CommandWord {
  const char* word;
  Command run;
};

constexpr CommandWord kCommands[] = {
    {"check", runCheck},
    {"list", runList},
    {"call", runCall},
};

// Runs the command named by the word at the cursor (matched whole and
// case-sensitively), or reports the word as unknown.
void dispatch(const ipc::sp<ipc::IServiceManager>& manager, RunState& run) {
  const char* word = currentWord(run);
  for (const CommandWord& command : kCommands) {
    if (std::strcmp(command.word, word) == 0) {
      command.run(manager, run);
      return;
    }
  }
  reportUsageError(run, "service: Unknown command ", word);
}

// The common end of every run. The usage text is written without endl, so
// both streams are flushed here: nothing may be left pending at exit.
int finishRun(const RunState& run) {
  if (run.usageRequested) ipc::aout << kUsageText;
  ipc::aout.flush();
  ipc::aerr.flush();
  return run.exitStatus;
}

}  // namespace

int runServiceTool(int argc, char** argv) {
  RunState run;
  run.wordCount = argc;
  run.words = argv;

  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  std::fflush(stdout);
  if (manager == nullptr) {
    reportNoServiceManager(run);
    return finishRun(run);
  }

  parseOptions(run);
  if (!run.usageRequested) dispatch(manager, run);
  manager.clear();
  return finishRun(run);
}

}  // namespace service
