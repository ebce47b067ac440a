// The one number rule of `service`, for CODE, INT and launchFlags.
#pragma once

#include <cstdint>

namespace service {

// Reads a number the way atoi does, with a defined result for every input:
// leading white space (space, \t, \n, \v, \f, \r) is skipped, then one
// optional '+' or '-', then decimal digits up to the first other character.
// No digits (or a null pointer) give 0. A value beyond the signed 32-bit
// range saturates: above 2147483647 gives 2147483647, below -2147483648
// gives -2147483648. Nothing overflows on the way, however long the digits.
int32_t saturatingAtoi(const char* text);

}  // namespace service
