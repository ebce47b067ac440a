/*
 * Parses option/value pairs from the command line into SoakOptions, keeping the defaults for
 * options not given. Each value must pass a digits-only range check, and the first bad pair stops
 * the parse with a message.
 */
#include "soak_options.h"

#include <cstdlib>
#include <cstring>

namespace soak {

namespace {

// Decimal digits only, within [low, high].
bool parseNumber(const char* text, long low, long high, long* value) {
  // Nine digits at most keep strtol within long everywhere, so the range check sees the true
  // value. Empty text is refused.
  if (*text == '\0' || std::strlen(text) > 9) return false;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  *value = std::strtol(text, nullptr, 10);
  return *value >= low && *value <= high;
}

}  // namespace

bool parseSoakOptions(int argc, char** argv, SoakOptions* options, std::string* error) {
  // Steps by two, taking each option with the word after it. "--help" returns at once, before any
  // later words are looked at.
  for (int i = 1; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--help") {
      options->help = true;
      return true;
    }
    if (i + 1 >= argc) {
      *error = option + " needs a value";
      return false;
    }
    long value = 0;
    if (option == "--duration" && parseNumber(argv[i + 1], 30, 86400, &value)) {
      options->duration = std::chrono::seconds(value);
    } else if (option == "--clients" && parseNumber(argv[i + 1], 1, 64, &value)) {
      options->clients = static_cast<int>(value);
    } else if (option == "--hosts" && parseNumber(argv[i + 1], 1, 16, &value)) {
      options->hosts = static_cast<int>(value);
    } else {
      *error = "cannot take " + option + " " + argv[i + 1];
      return false;
    }
  }
  return true;
}

}  // namespace soak
