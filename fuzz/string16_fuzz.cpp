// Fuzz target: String16 made from arbitrary bytes, and narrowToString8 of
// arbitrary UTF-16 units. The input is used both ways: as UTF-8 text (up
// to its first zero byte, as the constructor reads it) and as little-endian
// units.
//
// The results are compared with the C library's iconv, a converter that
// shares no code with ours:
//   - String16 of valid UTF-8 equals iconv's UTF-16; of invalid UTF-8 it
//     holds U+FFFD; either way it is well-formed UTF-16 (no lone
//     surrogate) of at most one unit per byte and at least one per four;
//   - narrowToString8 always gives valid UTF-8 (iconv accepts it), at most
//     three bytes per unit, which reads back as the units without zeros
//     and with each lone surrogate as U+FFFD;
//   - a String16 written into a parcel reads back unchanged.
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/Parcel.h"
#include "ipc/String16.h"
#include "support/check.h"
#include "utf8_narrowing.h"

namespace {

using fuzzsupport::check;

constexpr char16_t kReplacement = 0xFFFD;

bool isHigh(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Strict UTF-8 to UTF-16 by iconv; false when `utf8` is not valid UTF-8.
bool iconvToUtf16(const std::string& utf8, std::u16string* units) {
  static iconv_t converter = iconv_open("UTF-16LE", "UTF-8");
  // iconv_open's documented failure value is (iconv_t)-1.
  check(converter != reinterpret_cast<iconv_t>(-1),  // NOLINT(performance-no-int-to-ptr)
        "iconv cannot convert UTF-8 to UTF-16LE");
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  std::string in = utf8;
  std::string out(2 * in.size() + 2, '\0');
  char* inNext = in.data();
  size_t inLeft = in.size();
  char* outNext = out.data();
  size_t outLeft = out.size();
  if (iconv(converter, &inNext, &inLeft, &outNext, &outLeft) == static_cast<size_t>(-1)) return false;
  units->clear();
  for (size_t i = 0; i + 1 < out.size() - outLeft; i += 2) {
    units->push_back(static_cast<char16_t>(static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8));
  }
  return true;
}

std::u16string unitsOf(const ipc::String16& text) { return std::u16string(text.data(), text.size()); }

bool wellFormed(const std::u16string& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1])) {
      ++i;
    } else if (isHigh(units[i]) || isLow(units[i])) {
      return false;
    }
  }
  return true;
}

// The units narrowToString8 promises to keep: zeros dropped, a lone
// surrogate as U+FFFD, valid pairs as they are.
std::u16string printableUnits(const std::u16string& units) {
  std::u16string kept;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == 0) continue;
    if (isHigh(units[i]) && i + 1 < units.size() && isLow(units[i + 1])) {
      kept += units[i];
      kept += units[++i];
    } else {
      kept += isHigh(units[i]) || isLow(units[i]) ? kReplacement : units[i];
    }
  }
  return kept;
}

void checkFromUtf8(const std::string& utf8) {
  std::u16string units = unitsOf(ipc::String16(utf8.c_str()));
  check(wellFormed(units), "String16 made lone surrogates");
  check(units.size() <= utf8.size() && 4 * units.size() >= utf8.size(), "String16 has an impossible number of units");
  std::u16string expected;
  if (iconvToUtf16(utf8, &expected)) {
    check(units == expected, "String16 of valid UTF-8 differs from iconv");
  } else {
    check(units.find(kReplacement) != std::u16string::npos, "invalid UTF-8 gave no U+FFFD");
  }
}

void checkNarrowing(const std::u16string& units) {
  ipc::String8 narrowed = service::narrowToString8(ipc::String16(units.data(), units.size()));
  std::string bytes(narrowed.c_str(), narrowed.size());
  check(bytes.find('\0') == std::string::npos, "narrowToString8 wrote a zero byte");
  check(bytes.size() <= 3 * units.size(), "narrowToString8 wrote too many bytes");
  std::u16string readBack;
  check(iconvToUtf16(bytes, &readBack), "narrowToString8 wrote invalid UTF-8");
  check(readBack == printableUnits(units), "narrowToString8 changed the text");
  check(unitsOf(ipc::String16(bytes.c_str())) == readBack, "String16 disagrees with iconv");
}

void checkParcelRoundTrip(const std::u16string& units) {
  ipc::Parcel parcel;
  check(parcel.writeString16(units.data(), units.size()) == ipc::OK, "a short string did not fit");
  ipc::String16 read;
  bool isNull = true;
  check(parcel.readString16(&read, &isNull) == ipc::OK && !isNull && unitsOf(read) == units && parcel.dataAvail() == 0,
        "a String16 does not read back from a parcel");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  checkFromUtf8(bytes.substr(0, bytes.find('\0')));
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  checkNarrowing(units);
  checkParcelRoundTrip(units);
  return 0;
}
