/*
 * Appends text to the string; a null pointer counts as empty text and fails only when given a
 * nonzero length.
 */
#include "ipc/String8.h"

namespace ipc {

status_t String8::append(const char* text) {
  if (text != nullptr) text_.append(text);
  return OK;
}

status_t String8::append(const char* text, size_t length) {
  if (text == nullptr) return length == 0 ? OK : BAD_VALUE;
  text_.append(text, length);
  return OK;
}

}  // namespace ipc
