// UTF-16 text, as carried in parcels.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace ipc {

class String16 {
 public:
  String16() = default;
  // Converts NUL-terminated UTF-8. Every maximal invalid subpart of the input
  // (a stray continuation byte, a truncated or overlong sequence, a surrogate
  // or a value above U+10FFFF) becomes one U+FFFD; characters above U+FFFF
  // become surrogate pairs. Never reads past the terminator. A null pointer
  // gives the empty string.
  explicit String16(const char* utf8);
  String16(const char16_t* units, size_t length);
  explicit String16(std::u16string units) : units_(std::move(units)) {}

  size_t size() const { return units_.size(); }  // in UTF-16 units
  bool empty() const { return units_.empty(); }
  char16_t operator[](size_t index) const { return units_[index]; }
  const char16_t* data() const { return units_.c_str(); }  // NUL-terminated

  friend bool operator==(const String16& a, const String16& b) { return a.units_ == b.units_; }
  friend bool operator!=(const String16& a, const String16& b) { return a.units_ != b.units_; }
  friend bool operator<(const String16& a, const String16& b) { return a.units_ < b.units_; }

 private:
  std::u16string units_;
};

}  // namespace ipc
