/*
 * Path helpers built from compile-time directories, time and load scaling read once from the
 * environment, a self-removing temporary directory and a whole-file reader.
 */
#include "test_utilities.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testsupport {

std::string binaryPath(const std::string& name) { return std::string(TEST_BIN_DIR) + "/" + name; }

std::string sourcePath(const std::string& relative) {
  return std::string(TEST_SOURCE_DIR) + "/" + relative;
}

namespace {

// A whole number from the environment; 1 when unset, not a number, not
// positive or beyond the int range.
int positiveVariable(const char* name) {
  // Examples: "3" gives 3; "0", "-2" and "abc" give 1; "2x" gives 2, since trailing text is not
  // checked.
  const char* text = std::getenv(name);
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && value > 0 && value <= INT_MAX ? static_cast<int>(value) : 1;
}

}  // namespace

int timeScale() {
  // Read once, on first call; later changes to TEST_TIME_SCALE have no effect.
  static const int scale = positiveVariable("TEST_TIME_SCALE");
  return scale;
}

milliseconds scaled(milliseconds bound) { return bound * timeScale(); }

// Example: 100 with divisor 3 gives 33; 2 with divisor 4 gives 0, raised to 1.
int scaledCount(int count) {
  static const int divisor = positiveVariable("TEST_LOAD_DIVISOR");
  return std::max(1, count / divisor);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp fills in the XXXXXX in place, so it needs this
  // writable copy, and it creates the directory with mode 0700.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/devtools-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  // Errors are swallowed so that the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::openToEveryone() const {
  if (chmod(path_.c_str(), 0755) != 0) {
    throw std::runtime_error("chmod " + path_ + ": " + std::strerror(errno));
  }
}

std::string TempDir::copyIn(const std::string& source) const {
  // The copy is named by the last component of `source` and replaces any file of that name.
  const std::string copy = file(std::filesystem::path(source).filename().string());
  std::error_code error;
  std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing,
                             error);
  if (error) throw std::runtime_error("cannot copy " + source + ": " + error.message());
  return copy;
}

std::string readFile(const std::string& path) {
  // Binary mode keeps bytes unchanged. A file that cannot be opened inserts nothing, leaving the
  // result empty.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace testsupport
