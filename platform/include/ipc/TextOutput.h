// Text streams: aout (standard output) and aerr (standard error).
//
// Text is buffered per stream and written out by `endl` (which writes "\n"
// and then flushes) or by `flush`, so that lines of aout and aerr keep their
// order on a shared terminal.
#pragma once

#include <cstddef>
#include <string>

namespace ipc {

class String8;

class TextOutput {
 public:
  virtual ~TextOutput() = default;
  virtual void write(const char* data, size_t size) = 0;
  virtual void flush() = 0;

  TextOutput& operator<<(const char* text);    // a null pointer writes "(null)"
  TextOutput& operator<<(unsigned int value);  // decimal
  TextOutput& operator<<(int value);           // decimal, with "-" when negative
  TextOutput& operator<<(const String8& text);
  TextOutput& operator<<(TextOutput& (*manipulator)(TextOutput&)) { return manipulator(*this); }
};

// Writes "\n" and flushes.
TextOutput& endl(TextOutput& to);

// A stream over a file descriptor; writes are retried until complete.
class FdTextOutput : public TextOutput {
 public:
  explicit FdTextOutput(int fd) : fd_(fd) {}
  ~FdTextOutput() override;
  void write(const char* data, size_t size) override;
  void flush() override;

 private:
  void writePending();

  int fd_;
  std::string pending_;
};

// A stream that collects everything written into a string (for tests and
// for rendering text in memory).
class StringTextOutput : public TextOutput {
 public:
  void write(const char* data, size_t size) override { text_.append(data, size); }
  void flush() override {}
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

extern TextOutput& aout;
extern TextOutput& aerr;

}  // namespace ipc
