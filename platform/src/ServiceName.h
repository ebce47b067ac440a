// What a service name and an interface descriptor may hold. Both are shown
// to people (`service list` prints them), so besides a length limit they
// must be well-formed UTF-16 without control characters: every surrogate
// paired, no unit from U+0000 to U+001F or from U+007F to U+009F. A name
// that breaks these rules is never registered; looking one up finds
// nothing.
#pragma once

#include <cstddef>

#include "ipc/String16.h"

namespace ipc::wire {

constexpr size_t kMaxNameLength = 255;        // UTF-16 units; at least 1
constexpr size_t kMaxDescriptorLength = 255;  // UTF-16 units; may be empty

bool isValidServiceName(const String16& name);
bool isValidDescriptor(const String16& descriptor);

}  // namespace ipc::wire
