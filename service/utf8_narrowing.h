// UTF-16 text from the platform narrowed to UTF-8 for printing.
#pragma once

#include "ipc/String16.h"
#include "ipc/String8.h"

namespace service {

// 8-bit text for printing: units 0x01-0x7F as that byte, a unit 0 adds
// nothing, every other character as its UTF-8 encoding (a valid surrogate
// pair as one four-byte character, a lone surrogate as U+FFFD).
ipc::String8 narrowToString8(const ipc::String16& text);

}  // namespace service
