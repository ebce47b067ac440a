// UTF-8 to UTF-16 conversion following the "maximal subpart" practice of
// the Unicode standard: every ill-formed stretch of input becomes exactly one
// U+FFFD, and decoding resumes at the first byte that broke the sequence.
#include "ipc/String16.h"

#include <cstdint>

namespace ipc {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The byte ranges a well-formed sequence may continue with, given its lead
// byte (Unicode Table 3-7). `count` is the number of continuation bytes.
struct SequenceShape {
  int count;
  uint8_t secondLow;
  uint8_t secondHigh;
};

bool shapeOf(uint8_t lead, SequenceShape* shape) {
  if (lead >= 0xC2 && lead <= 0xDF)
    *shape = {1, 0x80, 0xBF};
  else if (lead == 0xE0)
    *shape = {2, 0xA0, 0xBF};  // no overlong forms
  else if (lead == 0xED)
    *shape = {2, 0x80, 0x9F};  // no surrogates
  else if (lead >= 0xE1 && lead <= 0xEF)
    *shape = {2, 0x80, 0xBF};
  else if (lead == 0xF0)
    *shape = {3, 0x90, 0xBF};  // no overlong forms
  else if (lead == 0xF4)
    *shape = {3, 0x80, 0x8F};  // nothing above U+10FFFF
  else if (lead >= 0xF1 && lead <= 0xF3)
    *shape = {3, 0x80, 0xBF};
  else
    return false;
  return true;
}

void appendCodePoint(std::u16string* out, uint32_t codePoint) {
  if (codePoint < 0x10000) {
    out->push_back(static_cast<char16_t>(codePoint));
    return;
  }
  codePoint -= 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

// Decodes one character starting at `in` (which is not the terminator) and
// returns the position after what it consumed. The terminator never matches
// a continuation range, so the scan cannot pass it.
const uint8_t* decodeOne(const uint8_t* in, std::u16string* out) {
  uint8_t lead = *in++;
  if (lead < 0x80) {
    out->push_back(lead);
    return in;
  }
  SequenceShape shape;
  if (!shapeOf(lead, &shape)) {
    out->push_back(kReplacement);
    return in;
  }
  uint32_t codePoint = lead & (0x3F >> shape.count);
  for (int i = 0; i < shape.count; ++i) {
    uint8_t low = i == 0 ? shape.secondLow : 0x80;
    uint8_t high = i == 0 ? shape.secondHigh : 0xBF;
    if (*in < low || *in > high) {
      out->push_back(kReplacement);
      return in;  // the offending byte starts the next character
    }
    codePoint = (codePoint << 6) | (*in++ & 0x3F);
  }
  appendCodePoint(out, codePoint);
  return in;
}

}  // namespace

String16::String16(const char* utf8) {
  if (utf8 == nullptr) return;
  const auto* in = reinterpret_cast<const uint8_t*>(utf8);
  while (*in != 0) in = decodeOne(in, &units_);
}

String16::String16(const char16_t* units, size_t length) {
  if (units != nullptr) units_.assign(units, length);
}

}  // namespace ipc
