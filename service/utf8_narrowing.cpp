#include "utf8_narrowing.h"

#include <string>

namespace service {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Appends the UTF-8 encoding of `character`, which is a Unicode scalar
// value (never a surrogate, never above U+10FFFF).
void appendUtf8(std::string& out, char32_t character) {
  if (character < 0x80) {
    out.push_back(static_cast<char>(character));
  } else if (character < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (character >> 6)));
    out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
  } else if (character < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (character >> 12)));
    out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (character >> 18)));
    out.push_back(static_cast<char>(0x80 | ((character >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((character >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (character & 0x3F)));
  }
}

}  // namespace

ipc::String8 narrowToString8(const ipc::String16& text) {
  // Encoded into one buffer and handed over in one piece: `list` narrows
  // two texts per listed service.
  std::string bytes;
  const size_t length = text.size();
  bytes.reserve(length * 3);  // no unit takes more than three bytes
  for (size_t index = 0; index < length; ++index) {
    const char16_t unit = text[index];
    if (unit == 0) continue;
    if (isHighSurrogate(unit) && index + 1 < length && isLowSurrogate(text[index + 1])) {
      const char16_t low = text[++index];
      appendUtf8(bytes, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(bytes, kReplacementCharacter);
    } else {
      appendUtf8(bytes, unit);
    }
  }
  ipc::String8 narrowed;
  (void)narrowed.append(bytes.data(), bytes.size());  // never null: it cannot fail
  return narrowed;
}

}  // namespace service
