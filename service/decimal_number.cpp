#include "decimal_number.h"

#include <limits>

namespace service {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t saturatingAtoi(const char* text) {
  if (text == nullptr) return 0;
  while (isBlank(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;

  // The magnitude is accumulated in 64 bits and stops growing once it is
  // past the largest magnitude of the range (2147483648), so it never
  // overflows.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; isDigit(*text); ++text) {
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (*text - '0');
  }
  if (negative) {
    return magnitude >= kLimit ? std::numeric_limits<int32_t>::min()
                               : static_cast<int32_t>(-magnitude);
  }
  return magnitude >= kLimit - 1 ? std::numeric_limits<int32_t>::max()
                                 : static_cast<int32_t>(magnitude);
}

}  // namespace service
