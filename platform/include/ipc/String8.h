// 8-bit text (normally UTF-8).
#pragma once

#include <cstddef>
#include <string>

#include "ipc/Status.h"

namespace ipc {

class String8 {
 public:
  String8() = default;
  explicit String8(const char* text) : text_(text ? text : "") {}

  // Appends a NUL-terminated string (nothing for a null pointer), or
  // `length` bytes of `text`.
  [[nodiscard]] status_t append(const char* text);
  [[nodiscard]] status_t append(const char* text, size_t length);

  const char* c_str() const { return text_.c_str(); }
  const char* string() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  size_t size() const { return text_.size(); }

  friend bool operator==(const String8& a, const String8& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

}  // namespace ipc
