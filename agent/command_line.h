// The agent's command line: `agent [options] passkey [device]`.
#pragma once

#include <getopt.h>

// Driver-local values taken from the command line.
struct agent_command_line {
  const char *adapter_option;  // --adapter value (points into argv); null: default adapter
  char *agent_path;            // heap copy of the last --path value; null: not given
  const char *capability;      // --capabilites value (points into argv), or the default
  char *device;                // heap copy of the second operand; null: registered-agent mode
};

// parse_agent_command_line's result when the run goes on.
constexpr int AGENT_COMMAND_LINE_ACCEPTED = -1;

// The long options: adapter, path, capabilites, delay (each with a
// value), reject and help. getopt_long accepts any unambiguous prefix.
extern const struct option agent_long_options[];

// Writes the version line and the usage text to standard output.
void print_agent_usage();

// Reads options and operands. Sets `passkey` (heap copy of the first
// operand), `reply_delay` (the --delay value read as atoi reads it, a
// value beyond the int range as the nearest end of it) and `reject_all`,
// and fills `line`, whose
// members must start out null (capability: the default). Returns
// AGENT_COMMAND_LINE_ACCEPTED to go on, or the exit status the run ends
// with: 0 after --help, 1 after an unrecognised option, a missing value,
// a --path value without its leading "/" (refused as it is read), a last
// --path value that is not a valid object path, a missing passkey
// operand, an --adapter, --capabilites or device text that is not valid
// UTF-8, or a copy that cannot be allocated. Every text has been written
// by then. Heap copies made so far stay in `line` and `passkey` for the
// caller to free.
int parse_agent_command_line(int argc, char *argv[], agent_command_line *line);
