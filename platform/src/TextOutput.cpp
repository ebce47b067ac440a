#include "ipc/TextOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ipc/String8.h"

namespace ipc {

namespace {
// Text beyond this is written out even before a line ends, so that a long
// run of output without endl does not grow without bound.
constexpr size_t kFlushThreshold = 64 * 1024;
}  // namespace

TextOutput& TextOutput::operator<<(const char* text) {
  if (text == nullptr) text = "(null)";
  write(text, std::strlen(text));
  return *this;
}

TextOutput& TextOutput::operator<<(unsigned int value) {
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%u", value);
  write(digits, static_cast<size_t>(length));
  return *this;
}

TextOutput& TextOutput::operator<<(int value) {
  char digits[16];
  int length = std::snprintf(digits, sizeof digits, "%d", value);
  write(digits, static_cast<size_t>(length));
  return *this;
}

TextOutput& TextOutput::operator<<(const String8& text) {
  write(text.c_str(), text.length());
  return *this;
}

TextOutput& endl(TextOutput& to) {
  to.write("\n", 1);
  to.flush();
  return to;
}

FdTextOutput::~FdTextOutput() { flush(); }

void FdTextOutput::write(const char* data, size_t size) {
  pending_.append(data, size);
  if (pending_.size() >= kFlushThreshold) flush();
}

void FdTextOutput::flush() {
  size_t done = 0;
  while (done < pending_.size()) {
    ssize_t written = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // nowhere to write to: drop the text
    done += static_cast<size_t>(written);
  }
  pending_.clear();
}

namespace {
FdTextOutput standardOutput(STDOUT_FILENO);
FdTextOutput standardError(STDERR_FILENO);
}  // namespace

TextOutput& aout = standardOutput;
TextOutput& aerr = standardError;

}  // namespace ipc
