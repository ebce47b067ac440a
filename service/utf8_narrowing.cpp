#include "utf8_narrowing.h"

namespace service {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the UTF-8 encoding of `character`, which is a Unicode scalar
// value (never a surrogate, never above U+10FFFF).
void appendUtf8(ipc::String8& out, char32_t character) {
  char bytes[5] = {};
  if (character < 0x80) {
    bytes[0] = static_cast<char>(character);
  } else if (character < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (character >> 6));
    bytes[1] = static_cast<char>(0x80 | (character & 0x3F));
  } else if (character < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (character >> 12));
    bytes[1] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (character & 0x3F));
  } else {
    bytes[0] = static_cast<char>(0xF0 | (character >> 18));
    bytes[1] = static_cast<char>(0x80 | ((character >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (character & 0x3F));
  }
  out.append(bytes);
}

}  // namespace

ipc::String8 narrowToString8(const ipc::String16& text) {
  ipc::String8 narrowed;
  const size_t length = text.size();
  for (size_t index = 0; index < length; ++index) {
    const char16_t unit = text[index];
    if (unit == 0) continue;
    if (isHighSurrogate(unit) && index + 1 < length && isLowSurrogate(text[index + 1])) {
      const char16_t low = text[++index];
      appendUtf8(narrowed, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(narrowed, kReplacementCharacter);
    } else {
      appendUtf8(narrowed, unit);
    }
  }
  return narrowed;
}

}  // namespace service
