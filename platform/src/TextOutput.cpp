#include "ipc/TextOutput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ipc/String8.h"

namespace ipc {

namespace {
// Text beyond this is written out even before a line ends, so that a long
// run of output without endl does not grow without bound.
constexpr size_t kFlushThreshold = size_t{64} * 1024;
}  // namespace

TextOutput& TextOutput::operator<<(const char* text) {
  if (text == nullptr) text = "(null)";
  write(text, std::strlen(text));
  return *this;
}

namespace {

// Writes the decimal digits of `value` ending at `end`; returns where they
// start. (Numbers are printed once per listed service: no printf here.)
char* decimalDigits(unsigned long long value, char* end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

}  // namespace

TextOutput& TextOutput::operator<<(unsigned int value) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* start = decimalDigits(value, end);
  write(start, static_cast<size_t>(end - start));
  return *this;
}

TextOutput& TextOutput::operator<<(int value) {
  char digits[24];
  char* end = digits + sizeof digits;
  const long long wide = value;
  char* start = decimalDigits(static_cast<unsigned long long>(wide < 0 ? -wide : wide), end);
  if (wide < 0) *--start = '-';
  write(start, static_cast<size_t>(end - start));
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

FdTextOutput::~FdTextOutput() { writePending(); }

void FdTextOutput::write(const char* data, size_t size) {
  pending_.append(data, size);
  if (pending_.size() >= kFlushThreshold) writePending();
}

void FdTextOutput::flush() { writePending(); }

void FdTextOutput::writePending() {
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
