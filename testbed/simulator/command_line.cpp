/*
 * Parses the simulator's options with getopt_long into a Configuration. Each option is checked as
 * it is met, and a bad one prints its message and the usage to standard error. Step texts are only
 * collected during option parsing. They are parsed after the whole command line is read, against
 * the final device path. Operands left after the options are rejected.
 */
#include "command_line.h"

#include <dbus/dbus.h>
#include <getopt.h>

#include <cstdio>
#include <cstdlib>

#include "daemon_names.h"

namespace simulator {
namespace {

// Each option reports its own short code for the switch in parseCommandLine; the all-null entry
// ends the table, as getopt_long requires.
const option kLongOptions[] = {
    {"step", required_argument, nullptr, 's'},
    {"device", required_argument, nullptr, 'D'},
    {"refuse", required_argument, nullptr, 'R'},
    {"reply-timeout", required_argument, nullptr, 'T'},
    {"timing", no_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool isAdapterMethod(const std::string& name) {
  return name == "RegisterAgent" || name == "UnregisterAgent" || name == "CreatePairedDevice";
}

ParseOutcome usageError(const std::string& message) {
  std::fprintf(stderr, "tarrim-simulator: %s\n", message.c_str());
  printUsage(stderr);
  return ParseOutcome::UsageError;
}

// Accepts only a whole decimal number from 1 to one day in milliseconds. For example "250" gives
// 250, while "", "25x", "0" and "-5" are rejected.
bool parseTimeout(const char* text, int& milliseconds) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value <= 0 || value > 24L * 3600 * 1000) return false;
  milliseconds = static_cast<int>(value);
  return true;
}

}  // namespace

void printUsage(std::FILE* stream) {
  std::fputs(
      "Usage: tarrim-simulator [--step STEP]... [--device PATH] [--refuse METHOD]...\n"
      "                        [--reply-timeout MS] [--timing] [--help]\n"
      "Steps: RequestPinCode, RequestPasskey, RequestConfirmation[=N], Authorize[=UUID],\n"
      "       Cancel, Release, call=[INTERFACE.]MEMBER[,T:V...], "
      "signal=INTERFACE.MEMBER[,T:V...],\n"
      "       pause=MS, leave; a call prefixed with nowait: is not awaited.\n"
      "       T:V is s:TEXT, o:PATH, u:NUMBER, i:NUMBER or b:true|false.\n"
      "METHOD: RegisterAgent, UnregisterAgent or CreatePairedDevice.\n",
      stream);
}

ParseOutcome parseCommandLine(int argc, char** argv, Configuration& configuration) {
  // Resetting first keeps values from an earlier call out of this one.
  configuration = Configuration();
  configuration.devicePath = kDefaultDevicePath;
  std::vector<std::string> stepTexts;
  int choice;
  // The short option string holds only "h", so the other options have no one-letter form. An
  // unknown option makes getopt_long return '?', which reaches the default case.
  while ((choice = getopt_long(argc, argv, "h", kLongOptions, nullptr)) != -1) {
    switch (choice) {
      case 's':
        stepTexts.emplace_back(optarg);
        break;
      case 'D':
        if (!dbus_validate_path(optarg, nullptr)) {
          return usageError(std::string("not a valid object path: ") + optarg);
        }
        configuration.devicePath = optarg;
        break;
      case 'R':
        if (!isAdapterMethod(optarg)) return usageError(std::string("cannot refuse ") + optarg);
        configuration.refusedMethods.insert(optarg);
        break;
      case 'T':
        if (!parseTimeout(optarg, configuration.replyTimeoutMilliseconds)) {
          return usageError(std::string("not a timeout in milliseconds: ") + optarg);
        }
        break;
      case 't':
        configuration.showTiming = true;
        break;
      case 'h':
        return ParseOutcome::Help;
      default:
        return usageError("unrecognised option");
    }
  }
  if (optind < argc) return usageError(std::string("unexpected operand: ") + argv[optind]);
  // Steps are read last, so that --device applies wherever it stands.
  for (const std::string& text : stepTexts) {
    Step step;
    std::string problem;
    if (!parseStep(text, configuration.devicePath, step, problem)) return usageError(problem);
    configuration.steps.push_back(step);
  }
  return ParseOutcome::Run;
}

}  // namespace simulator
