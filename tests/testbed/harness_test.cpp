// The process harness's promises to every test: a started program gets its
// three standard streams and nothing else of the test's, a wait for a line
// ends when the writer does, and nothing the test started outlives it,
// however it dies. Run with --start-and-hang, this program is the test
// that dies: it starts programs in every way a test does, prints their
// pids, and waits to be killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_utilities.h"

namespace {

using testsupport::ChildProcess;
using testsupport::milliseconds;
using testsupport::Output;
using testsupport::ProcessOptions;

const std::vector<std::string> kSleep{"/bin/sleep", "1000"};

// The descriptors `pid` has open that this process could have handed it:
// those below this process's limit. (valgrind keeps its own above the
// limit it shows the program it runs, and leaves them to the next program.)
std::set<int> descriptorsOf(pid_t pid) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  std::set<int> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (static_cast<rlim_t>(fd) < limit.rlim_cur) descriptors.insert(fd);
  }
  return descriptors;
}

// True once `pid` runs `program`: under an emulator, posix_spawn returns
// before the new program has set up its descriptors and started.
bool runs(pid_t pid, const std::string& program) {
  return testsupport::eventually([&] {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename() == program;
  });
}

// Running, and not merely a zombie waiting for a parent to reap it.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t state = line.rfind(')') + 2;
  return state < line.size() && line[state] != 'Z';
}

// Descriptors of the test without close-on-exec, as a library or a
// careless test may leave them, and with it.
TEST(ProcessHarness, ProgramsInheritOnlyTheirStandardStreams) {
  const int stray = open("/dev/null", O_RDONLY);
  int strayPipe[2];
  ASSERT_EQ(pipe(strayPipe), 0);
  const int closedOnExec = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const testsupport::TempDir logs;
  const std::pair<const char*, ProcessOptions> cases[] = {
      {"files", ProcessOptions()},
      {"log", ProcessOptions(Output::kLog, logs.file("log"))},
      {"pipe", ProcessOptions(Output::kPipe)},
      {"pipe without reader", ProcessOptions(Output::kPipeWithoutReader)}};
  for (const auto& [name, options] : cases) {
    SCOPED_TRACE(name);
    ChildProcess child(kSleep, {}, options);
    ASSERT_TRUE(runs(child.pid(), "sleep"));
    // The dynamic loader opens each library for a moment after exec; a
    // stray the child inherited stays for good.
    std::set<int> held;
    EXPECT_TRUE(testsupport::eventually([&] { return (held = descriptorsOf(child.pid())) == std::set<int>{0, 1, 2}; }))
        << ::testing::PrintToString(held);
  }
  for (int fd : {stray, strayPipe[0], strayPipe[1], closedOnExec}) close(fd);
}

// A program that ends without writing what a test waits for ends the wait.
TEST(ProcessHarness, WaitingForALineEndsWithTheWriter) {
  ChildProcess quiet({"/bin/sh", "-c", "echo other; echo other >&2"});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(quiet.waitForOutput("never", milliseconds(60000)));
  EXPECT_FALSE(quiet.waitForError("never", milliseconds(60000)));
  EXPECT_LT(testsupport::millisecondsSince(start), testsupport::scaled(milliseconds(30000)).count());
  EXPECT_TRUE(quiet.waitForOutput("other\n"));
  EXPECT_TRUE(quiet.waitForError("other\n"));
}

// A copy of the test reports how it ended as a program does, and dies with
// its owner.
TEST(ProcessHarness, ForkedCopiesEndAsTheirBodyDoes) {
  const struct {
    const char* name;
    std::function<int()> body;
    bool kill;
    bool exited;
    int code;
  } cases[] = {{"returns", [] { return 7; }, false, true, 7},
               {"throws", []() -> int { throw std::runtime_error("a failing body"); }, false, true, 125},
               {"killed", [] { return pause(); }, true, false, SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ForkedCopy copy(c.body);
    const testsupport::RunResult end = c.kill ? copy.kill() : copy.wait();
    EXPECT_EQ(end.exited, c.exited);
    EXPECT_EQ(end.signaled, !c.exited);
    EXPECT_EQ(end.code, c.code);
    EXPECT_FALSE(copy.running());
  }
  pid_t pid = -1;
  {
    testsupport::ForkedCopy running([] { return pause(); });
    pid = running.pid();
    EXPECT_TRUE(running.running());
  }
  EXPECT_NE(kill(pid, 0), 0) << "the copy outlived its owner object";
}

// The programs started by --start-and-hang, one pid a line, then "ready".
std::vector<pid_t> startedBy(ChildProcess& test) {
  std::vector<pid_t> pids;
  if (!test.waitForOutput("ready\n")) return pids;
  std::istringstream lines(test.standardOutput());
  for (pid_t pid = 0; lines >> pid;) pids.push_back(pid);
  return pids;
}

// Killed as a test runner's time limit kills it: with SIGKILL, which it
// cannot act on. Everything it started goes with it: programs started by
// the main thread and by a thread that has since ended, a program's own
// children, a program run as another user through setpriv, and a copy of
// the test itself.
TEST(ProcessHarness, NothingOutlivesAKilledTest) {
  ChildProcess test({testsupport::binaryPath("harness_tests"), "--start-and-hang"});
  const std::vector<pid_t> started = startedBy(test);
  ASSERT_EQ(started.size(), 6u) << test.standardOutput() << test.standardError();
  for (pid_t pid : started) EXPECT_TRUE(alive(pid)) << pid << " before the test was killed";
  test.signal(SIGKILL);
  ASSERT_TRUE(test.wait().signaled);
  for (pid_t pid : started) {
    EXPECT_TRUE(testsupport::eventually([&] { return !alive(pid); })) << pid << " outlived the test";
  }
}

// The dying test of NothingOutlivesAKilledTest.
[[noreturn]] void startAndHang() {
  std::vector<std::unique_ptr<ChildProcess>> programs;
  programs.push_back(std::make_unique<ChildProcess>(kSleep));
  std::thread([&programs] { programs.push_back(std::make_unique<ChildProcess>(kSleep)); }).join();
  programs.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kSleep[0], kSleep[1]}));
  auto& shell = *programs.emplace_back(
      std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sh", "-c", "sleep 1000 & echo $!; wait"}));
  const pid_t copy = testsupport::forkTiedCopy();
  if (copy == 0) {
    pause();
    _exit(0);
  }
  pid_t background = -1;
  if (shell.waitForOutput("\n")) std::istringstream(shell.standardOutput()) >> background;
  for (const auto& program : programs) std::cout << program->pid() << '\n';
  std::cout << background << "\n" << copy << "\nready\n" << std::flush;
  while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--start-and-hang") startAndHang();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
