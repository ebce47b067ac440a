/*
 * Implements the name and descriptor checks: a length bound, plus a scan of UTF-16 units that
 * rejects control units and any surrogate not in a high-then-low pair.
 */
#include "ServiceName.h"

namespace ipc::wire {

namespace {

bool isControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }
bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool isPrintableUtf16(const String16& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (isControl(unit) || isLowSurrogate(unit)) return false;
    if (isHighSurrogate(unit)) {
      // A high surrogate at the end, or followed by anything but a low one, is unpaired; e.g. D800
      // then 0041 fails.
      if (i + 1 == text.size() || !isLowSurrogate(text[i + 1])) return false;
      ++i;  // the pair is one character
    }
  }
  return true;
}

}  // namespace

bool isValidServiceName(const String16& name) {
  return !name.empty() && name.size() <= kMaxNameLength && isPrintableUtf16(name);
}

bool isValidDescriptor(const String16& descriptor) {
  return descriptor.size() <= kMaxDescriptorLength && isPrintableUtf16(descriptor);
}

}  // namespace ipc::wire
