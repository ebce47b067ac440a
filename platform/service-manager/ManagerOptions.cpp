/*
 * Turns the manager's argument vector into ManagerOptions. --verbose sets a flag. Each numeric
 * option is looked up in a table whose entry holds its upper bound and a function that stores the
 * value into the ServingLimits. parseCount checks every number first, so a value reaches a limit
 * only once it is known to be decimal, nonzero and in range. The first bad argument stops parsing
 * with a message.
 */
#include "ManagerOptions.h"

#include <cstring>

namespace ipcmanager {

const char kManagerUsage[] =
    "usage: service-manager [--verbose] [--max-connections-per-user N] [--max-connections N] "
    "[--max-buffer-per-user BYTES] [--max-buffer BYTES] [--frame-timeout MS]";

namespace {

constexpr uint64_t kMaxConnections = 1u << 20;
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 40;
// One day: 24 × 60 × 60 × 1000 = 86,400,000 ms.
constexpr uint64_t kMaxFrameTimeoutMs = uint64_t{24} * 60 * 60 * 1000;

// One option that takes a number, and where the number goes.
struct NumberOption {
  const char* name;
  uint64_t maximum;
  void (*apply)(ipc::wire::ServingLimits* limits, uint64_t value);
};

const NumberOption kNumberOptions[] = {
    {"--max-connections-per-user", kMaxConnections,
     [](ipc::wire::ServingLimits* limits, uint64_t value) {
       limits->connectionsPerUser = static_cast<size_t>(value);
     }},
    {"--max-connections", kMaxConnections,
     [](ipc::wire::ServingLimits* limits, uint64_t value) {
       limits->connections = static_cast<size_t>(value);
     }},
    {"--max-buffer-per-user", kMaxBufferBytes,
     [](ipc::wire::ServingLimits* limits, uint64_t value) {
       limits->bufferBytesPerUser = static_cast<size_t>(value);
     }},
    {"--max-buffer", kMaxBufferBytes,
     [](ipc::wire::ServingLimits* limits, uint64_t value) {
       limits->bufferBytes = static_cast<size_t>(value);
     }},
    {"--frame-timeout", kMaxFrameTimeoutMs,
     [](ipc::wire::ServingLimits* limits, uint64_t value) {
       limits->frameTimeout = std::chrono::milliseconds(value);
     }},
};

const NumberOption* findNumberOption(const char* name) {
  for (const NumberOption& option : kNumberOptions) {
    if (std::strcmp(option.name, name) == 0) return &option;
  }
  return nullptr;
}

}  // namespace

// Leading zeros are accepted ("007" gives 7), while "", "0", "+5" and " 5" are refused. The check
// after each digit keeps the sum from wrapping only while maximum × 10 + 9 still fits in 64 bits.
bool parseCount(const char* text, uint64_t maximum, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t result = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    result = result * 10 + static_cast<uint64_t>(*digit - '0');
    if (result > maximum) return false;  // checked every digit, so it cannot wrap
  }
  if (result == 0) return false;
  *value = result;
  return true;
}

bool parseManagerOptions(int argc, char** argv, ManagerOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--verbose") == 0) {
      options->verbose = true;
      continue;
    }
    const NumberOption* option = findNumberOption(argument);
    if (option == nullptr) {
      *error = std::string("unknown argument ") + argument;
      return false;
    }
    uint64_t value = 0;
    // A numeric option given as the last argument has no value and fails here. An option given
    // twice is applied twice, so its last value wins.
    if (i + 1 == argc || !parseCount(argv[i + 1], option->maximum, &value)) {
      *error =
          std::string(argument) + " needs a number from 1 to " + std::to_string(option->maximum);
      return false;
    }
    option->apply(&options->limits, value);
    ++i;
  }
  return true;
}

}  // namespace ipcmanager
