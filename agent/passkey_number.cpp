#include "passkey_number.h"

namespace {

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint32_t passkey_to_number(const char *text) {
  const char *cursor = text;
  while (is_white_space(*cursor)) ++cursor;

  bool negative = false;
  if (*cursor == '+' || *cursor == '-') {
    negative = *cursor == '-';
    ++cursor;
  }

  // The magnitude is kept in 64 bits and stops growing once it is past the
  // 32-bit range, so arbitrarily long digit runs cannot overflow it.
  uint64_t magnitude = 0;
  for (; is_decimal_digit(*cursor); ++cursor) {
    if (magnitude <= UINT32_MAX) magnitude = magnitude * 10 + static_cast<uint64_t>(*cursor - '0');
  }
  if (magnitude > UINT32_MAX) return UINT32_MAX;

  uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}
