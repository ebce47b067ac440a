/*
 * Turns one step text from the command line into a Step. A leading "nowait:" is stripped first,
 * then the text is split at its first "=" into a name and a value, and the name chooses between
 * pause, leave, a raw call or signal, and the standard agent requests. Raw messages are split at
 * commas into an [INTERFACE.]MEMBER part and T:V parts, and each T:V part goes through
 * parseArgument. Names, paths and strings pass the libdbus validators before a step is accepted,
 * and each failure returns false with a readable text in `problem`.
 */
#include "script_step.h"

#include <dbus/dbus.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "daemon_names.h"

namespace simulator {
namespace {

constexpr const char* kNoWaitPrefix = "nowait:";
constexpr std::uint32_t kDefaultConfirmationValue = 123456;
constexpr const char* kDefaultServiceUuid = "0000110b-0000-1000-8000-00805f9b34fb";

Argument objectPathArgument(const std::string& path) {
  Argument argument;
  argument.type = DBUS_TYPE_OBJECT_PATH;
  argument.text = path;
  return argument;
}

Argument stringArgument(const std::string& text) {
  Argument argument;
  argument.type = DBUS_TYPE_STRING;
  argument.text = text;
  return argument;
}

Argument uint32Argument(std::uint32_t value) {
  Argument argument;
  argument.type = DBUS_TYPE_UINT32;
  argument.number = value;
  return argument;
}

// Reads a whole decimal text into [low, high]; false for anything else.
bool parseInteger(const std::string& text, long long low, long long high, long long& value) {
  // strtoll on an empty text leaves `end` at the terminating '\0', which the check below would
  // accept as 0, so empty text is refused here.
  if (text.empty()) return false;
  // strtoll sets errno only on overflow, so a value left over from an earlier call would otherwise
  // refuse a good number.
  errno = 0;
  char* end = nullptr;
  long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Trailing text such as "12ms" stops `end` short of '\0'; leading blanks and a sign are still
  // taken by strtoll, so " +5" reads as 5.
  if (errno != 0 || *end != '\0' || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

// Splits "NAME=VALUE" into its two halves; `hasValue` tells whether "=" was there.
void splitAtEquals(const std::string& text, std::string& name, std::string& value, bool& hasValue) {
  // Only the first "=" splits, so the value may itself contain "=". For "pause=250" the name is
  // "pause" and the value is "250"; for "leave" find gives npos, substr(0, npos) keeps the whole
  // text as the name, and hasValue is false.
  std::size_t equals = text.find('=');
  hasValue = equals != std::string::npos;
  name = text.substr(0, equals);
  value = hasValue ? text.substr(equals + 1) : std::string();
}

// Always returns at least one part: "" gives one empty part, and "a,,b" gives "a", "" and "b". On
// the last pass comma is npos, so the length comma - start is huge and substr takes the rest of
// the text.
std::vector<std::string> splitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos) return parts;
    start = comma + 1;
  }
}

// "[INTERFACE.]MEMBER,T:V,..." into the step's names and arguments.
bool parseRawMessage(const std::string& text, bool interfaceRequired, Step& step,
                     std::string& problem) {
  std::vector<std::string> parts = splitAtCommas(text);
  // front() is safe because splitAtCommas never returns an empty vector.
  const std::string& name = parts.front();
  // rfind, so the interface keeps its own dots: "org.example.Agent1.Foo" gives interface
  // "org.example.Agent1" and member "Foo".
  std::size_t lastDot = name.rfind('.');
  if (lastDot == std::string::npos) {
    if (interfaceRequired) {
      problem = "a signal needs INTERFACE.MEMBER: " + name;
      return false;
    }
    step.interface = kAgentInterface;
    step.member = name;
  } else {
    step.interface = name.substr(0, lastDot);
    step.member = name.substr(lastDot + 1);
  }
  // An empty half, as in ".Foo" or "Foo.", ends up as an empty name and is refused here.
  if (!dbus_validate_interface(step.interface.c_str(), nullptr)) {
    problem = "not a valid interface name: " + step.interface;
    return false;
  }
  if (!dbus_validate_member(step.member.c_str(), nullptr)) {
    problem = "not a valid member name: " + step.member;
    return false;
  }
  // Arguments start after the name part; an empty part from a trailing comma fails parseArgument's
  // length check.
  for (std::size_t i = 1; i < parts.size(); ++i) {
    Argument argument;
    if (!parseArgument(parts[i], argument, problem)) return false;
    step.arguments.push_back(argument);
  }
  return true;
}

// The standard agent requests, filled in with the device path.
bool parseRequest(const std::string& name, const std::string& value, bool hasValue,
                  const std::string& devicePath, Step& step, std::string& problem) {
  step.interface = kAgentInterface;
  step.member = name;
  // Only these two requests accept "=VALUE"; "RequestPinCode=1" is refused.
  bool takesValue = name == "RequestConfirmation" || name == "Authorize";
  if (hasValue && !takesValue) {
    problem = name + " takes no value";
    return false;
  }
  // Cancel and Release never reach an assignment, so they keep the empty argument list that
  // parseStep's reset left.
  if (name == "RequestPinCode" || name == "RequestPasskey") {
    step.arguments = {objectPathArgument(devicePath)};
  } else if (name == "RequestConfirmation") {
    long long number = kDefaultConfirmationValue;
    // The upper bound is the uint32 maximum, so the cast below loses nothing; "=4294967296" is
    // refused.
    if (hasValue && !parseInteger(value, 0, std::numeric_limits<std::uint32_t>::max(), number)) {
      problem = "RequestConfirmation needs a number from 0 to 4294967295: " + value;
      return false;
    }
    step.arguments = {objectPathArgument(devicePath),
                      uint32Argument(static_cast<std::uint32_t>(number))};
  } else if (name == "Authorize") {
    std::string uuid = hasValue ? value : kDefaultServiceUuid;
    if (!dbus_validate_utf8(uuid.c_str(), nullptr)) {
      problem = "Authorize needs a UTF-8 text";
      return false;
    }
    step.arguments = {objectPathArgument(devicePath), stringArgument(uuid)};
  } else if (name != "Cancel" && name != "Release") {
    problem = "unknown step: " + name;
    return false;
  }
  return true;
}

}  // namespace

bool parseArgument(const std::string& text, Argument& argument, std::string& problem) {
  // "s:" is accepted and gives an empty string.
  if (text.size() < 2 || text[1] != ':') {
    problem = "an argument is TYPE:VALUE with TYPE one of s, o, u, i, b: " + text;
    return false;
  }
  std::string value = text.substr(2);
  long long number = 0;
  switch (text[0]) {
    case 's':
      argument = stringArgument(value);
      // `argument` is filled even when the check fails, so on false it holds the refused value.
      if (dbus_validate_utf8(value.c_str(), nullptr)) return true;
      problem = "not a UTF-8 string argument";
      return false;
    case 'o':
      argument = objectPathArgument(value);
      if (dbus_validate_path(value.c_str(), nullptr)) return true;
      problem = "not a valid object path: " + value;
      return false;
    case 'u':
      // Each break leads to the shared "bad value" message after the switch.
      if (!parseInteger(value, 0, std::numeric_limits<std::uint32_t>::max(), number)) break;
      argument = uint32Argument(static_cast<std::uint32_t>(number));
      return true;
    case 'i':
      if (!parseInteger(value, std::numeric_limits<std::int32_t>::min(),
                        std::numeric_limits<std::int32_t>::max(), number)) {
        break;
      }
      argument.type = DBUS_TYPE_INT32;
      // The int32 is kept as its two's-complement bits: "i:-1" is stored as 4294967295.
      argument.number = static_cast<std::uint32_t>(number);
      return true;
    case 'b':
      // Only the exact lowercase words are accepted; "b:1" and "b:True" are refused.
      if (value != "true" && value != "false") break;
      argument.type = DBUS_TYPE_BOOLEAN;
      argument.number = value == "true" ? 1 : 0;
      return true;
    default:
      problem = "unknown argument type in " + text;
      return false;
  }
  problem = "bad value in argument " + text;
  return false;
}

bool parseStep(const std::string& text, const std::string& devicePath, Step& step,
               std::string& problem) {
  // The reset means every parse starts from the defaults (awaitReply true, no arguments), whatever
  // `step` held before.
  step = Step();
  std::string rest = text;
  // rfind with position 0 can only match at the start, so this is a prefix test.
  if (rest.rfind(kNoWaitPrefix, 0) == 0) {
    step.awaitReply = false;
    rest = rest.substr(std::string(kNoWaitPrefix).size());
  }
  std::string name;
  std::string value;
  bool hasValue = false;
  splitAtEquals(rest, name, value, hasValue);

  // Unknown names count as calls here; parseRequest refuses them later.
  bool isCall = name != "signal" && name != "pause" && name != "leave";
  // "nowait:pause=5" and "nowait:leave" are refused.
  if (!step.awaitReply && !isCall) {
    problem = "only calls can be sent with nowait: " + text;
    return false;
  }
  if (name == "pause") {
    long long milliseconds = 0;
    // "pause=" has an empty value, which parseInteger refuses; the int bound keeps the cast below
    // exact.
    if (!hasValue || !parseInteger(value, 0, std::numeric_limits<int>::max(), milliseconds)) {
      problem = "pause needs a number of milliseconds: " + text;
      return false;
    }
    step.kind = StepKind::Pause;
    step.pauseMilliseconds = static_cast<int>(milliseconds);
    return true;
  }
  if (name == "leave") {
    step.kind = StepKind::Leave;
    if (!hasValue) return true;
    problem = "leave takes no value";
    return false;
  }
  if (name == "signal" || name == "call") {
    step.kind = name == "signal" ? StepKind::Signal : StepKind::Call;
    // Signals must name an interface; calls fall back to the agent interface.
    if (hasValue) return parseRawMessage(value, step.kind == StepKind::Signal, step, problem);
    problem = name + " needs a message: " + text;
    return false;
  }
  // Everything left is one of the standard agent requests, or unknown.
  step.kind = StepKind::Call;
  return parseRequest(name, value, hasValue, devicePath, step, problem);
}

}  // namespace simulator
