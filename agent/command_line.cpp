#include "command_line.h"

#include <dbus/dbus.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent_state.h"
#include "out_of_memory.h"
#include "system_calls.h"

namespace {

// The leading "+" stops option parsing at the first operand, so a passkey
// or device beginning with "-" is still an operand.
constexpr char AGENT_SHORT_OPTIONS[] = "+a:p:c:d:rh";
constexpr char AGENT_VERSION[] = "4.69";

// A copy that could not be made would later reach the library as a null
// text; the run ends instead.
bool refuse_for_memory() {
  report_out_of_memory();
  return false;
}

// The --delay value, read as atoi reads it (leading white space, a sign,
// digits up to the first other character, none giving 0) but with a
// defined result beyond the int range: the nearest end of that range.
int delay_from_text(const char *text) {
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

bool refuse_path() {
  fputs("Invalid path\n", stderr);
  return false;
}

// A value without its leading "/" is refused as soon as it is read; the
// rest of the object path rules apply to the value that is used, the last
// one (see path_in_use_is_valid).
bool accept_agent_path(const char *value, agent_command_line *line) {
  if (value[0] != '/') return refuse_path();
  free(line->agent_path);
  line->agent_path = agent_copy_text(value);
  return line->agent_path != nullptr || refuse_for_memory();
}

// The path is registered with the library and sent to the daemon, both of
// which abort the process on an invalid object path.
bool path_in_use_is_valid(const agent_command_line *line) {
  return line->agent_path == nullptr || dbus_validate_path(line->agent_path, nullptr) ||
         refuse_path();
}

// Reads the options; returns AGENT_COMMAND_LINE_ACCEPTED or an exit status.
int parse_options(int argc, char *argv[], agent_command_line *line) {
  int option;
  while ((option = getopt_long(argc, argv, AGENT_SHORT_OPTIONS, agent_long_options, nullptr)) !=
         -1) {
    switch (option) {
      case 'a':
        line->adapter_option = optarg;
        break;
      case 'p':
        if (!accept_agent_path(optarg, line)) return 1;
        break;
      case 'c':
        line->capability = optarg;
        break;
      case 'd':
        reply_delay = delay_from_text(optarg);
        break;
      case 'r':
        reject_all = 1;
        break;
      case 'h':
        print_agent_usage();
        return 0;
      default:  // getopt_long has already printed its diagnostic
        return 1;
    }
  }
  return AGENT_COMMAND_LINE_ACCEPTED;
}

// Strings sent to the daemon must be UTF-8, or the library aborts the
// process while building the message.
bool is_utf8_argument(const char *value, const char *what) {
  if (value == nullptr || dbus_validate_utf8(value, nullptr)) return true;
  fprintf(stderr, "Invalid UTF-8 in %s\n", what);
  return false;
}

bool arguments_are_utf8(const agent_command_line *line, const char *device) {
  return is_utf8_argument(line->adapter_option, "--adapter value") &&
         is_utf8_argument(line->capability, "--capabilites value") &&
         is_utf8_argument(device, "device operand");
}

}  // namespace

const struct option agent_long_options[] = {
    {"adapter", required_argument, nullptr, 'a'},
    {"path", required_argument, nullptr, 'p'},
    {"capabilites", required_argument, nullptr, 'c'},
    {"delay", required_argument, nullptr, 'd'},
    {"reject", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

void print_agent_usage() {
  printf("Bluetooth agent ver %s\n\n", AGENT_VERSION);
  puts(
      "Usage:\n"
      "\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n");
}

int parse_agent_command_line(int argc, char *argv[], agent_command_line *line) {
  // 0 makes getopt_long start afresh from argv[1], whatever ran before.
  optind = 0;
  int status = parse_options(argc, argv, line);
  if (status != AGENT_COMMAND_LINE_ACCEPTED) return status;
  if (!path_in_use_is_valid(line)) return 1;

  int operands = argc - optind;
  if (operands < 1) {
    print_agent_usage();
    return 1;
  }
  const char *device = operands >= 2 ? argv[optind + 1] : nullptr;
  if (!arguments_are_utf8(line, device)) return 1;

  passkey = agent_copy_text(argv[optind]);
  if (device != nullptr) line->device = agent_copy_text(device);
  if (passkey == nullptr || (device != nullptr && line->device == nullptr)) {
    report_out_of_memory();
    return 1;
  }
  return AGENT_COMMAND_LINE_ACCEPTED;
}
