// The number that RequestPasskey answers with, read from the passkey text.
#pragma once

#include <stdint.h>

// Reads `text` as strtoul does with base 10, but with a 32-bit unsigned
// result on every platform: leading white space is skipped, then one
// optional "+" or "-"; decimal digits are read up to the first non-digit
// and the rest is ignored; no digit gives 0; a magnitude above 4294967295
// gives 4294967295 whatever the sign; otherwise a minus sign negates the
// magnitude modulo 2^32 ("-1" gives 4294967295). `text` must not be null.
uint32_t passkey_to_number(const char *text);
