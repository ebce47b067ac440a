// What every test and benchmark of the harness needs besides processes:
// where the built programs and the sources are, time limits that stretch
// on slow runs, temporary directories, reading a file, and polling for a
// condition. Nothing here depends on a test framework.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

namespace testsupport {

using std::chrono::milliseconds;

// Where the binaries built by this project live (build/bin).
std::string binaryPath(const std::string& name);
// A file of the source tree, given relative to its root.
std::string sourcePath(const std::string& relative);

// Slow runs (scripts/memcheck, scripts/cross-test) set two variables, read here:
// TEST_TIME_SCALE (a whole factor, default 1) stretches every time limit
// of the tests, both how long they wait and the bounds they assert;
// TEST_LOAD_DIVISOR (default 1) divides the counts of load tests. Both
// are 1 in the normal and sanitizer runs, which keep the bounds strict.
int timeScale();
milliseconds scaled(milliseconds bound);
int scaledCount(int count);  // at least 1
// Whole milliseconds from `start` to now (readable in a failed comparison).
inline long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// How long a test waits for something that is bound to happen (a line, a
// process's end) before it calls it a failure. Generous on purpose: the
// waits end on the event, and this bound only keeps a broken run from
// hanging on a loaded machine.
constexpr milliseconds kEventWait{30000};

// A directory under $TMPDIR (or /tmp) that is removed with its contents.
// It is private to its owner (mode 0700) unless opened to other users.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

  // Lets every user list and enter the directory (mode 0755); throws when
  // it cannot. A test that runs a program as another user puts what that
  // user must reach here, never in the build tree, which may lie in a
  // directory only its owner can enter.
  void openToEveryone() const;
  // Copies the file at `source` into the directory under its own name,
  // with its mode (a program stays executable); returns the copy's path.
  // Throws when it cannot.
  std::string copyIn(const std::string& source) const;

 private:
  std::string path_;
};

// Reads a whole file; "" when it cannot be read.
std::string readFile(const std::string& path);

// Polls `condition` every few milliseconds until it holds or `timeout`
// (scaled) passes.
template <typename Condition>
bool eventually(Condition condition, milliseconds timeout = kEventWait) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace testsupport
