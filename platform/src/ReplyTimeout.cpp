/*
 * Reads the reply timeout once per process from an environment variable; anything but a positive
 * decimal count of milliseconds within the longest timeout gives the default.
 */
#include "ipc/ReplyTimeout.h"

#include <cstdlib>

namespace ipc {

std::chrono::milliseconds replyTimeoutFrom(const char* text) {
  if (text == nullptr || *text == '\0') return kDefaultReplyTimeout;
  long long value = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return kDefaultReplyTimeout;
    value = value * 10 + (*digit - '0');
    // Checked after each digit, so an overlong string stops growing at once.
    if (value > kLongestReplyTimeout.count()) return kDefaultReplyTimeout;
  }
  return value == 0 ? kDefaultReplyTimeout : std::chrono::milliseconds(value);
}

std::chrono::milliseconds replyTimeout() {
  static const std::chrono::milliseconds timeout =
      replyTimeoutFrom(std::getenv(kReplyTimeoutVariable));
  return timeout;
}

}  // namespace ipc
