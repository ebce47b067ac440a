// Expected parcel contents, built from the documented wire format rather
// than with the platform's Parcel: little-endian, items padded to 4 bytes;
// a String16 is its unit count, the units and one zero unit; a null string
// is the int32 -1; a null binder is kind 0, handle 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace servicetest {

struct ParcelBytes {
  std::vector<uint8_t> bytes;

  ParcelBytes& i32(int32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(uint32_t(value) >> shift));
    return *this;
  }
  ParcelBytes& str(const std::u16string& text) {
    i32(static_cast<int32_t>(text.size()));
    for (char16_t unit : text + u'\0')
      bytes.insert(bytes.end(), {uint8_t(unit), uint8_t(unit >> 8)});
    bytes.resize((bytes.size() + 3) / 4 * 4);
    return *this;
  }
  // An empty text stands for an absent string here.
  ParcelBytes& nullable(const std::u16string& text) { return text.empty() ? i32(-1) : str(text); }
  ParcelBytes& nullBinder() { return i32(0).i32(0); }
  // An intent record: action, data, type, launchFlags, component, 0, -1.
  ParcelBytes& intent(const std::u16string& action = u"", const std::u16string& data = u"",
                      const std::u16string& type = u"", int32_t launchFlags = 0,
                      const std::u16string& component = u"") {
    nullable(action).nullable(data).nullable(type).i32(launchFlags);
    return nullable(component).i32(0).i32(-1);
  }
};

}  // namespace servicetest
