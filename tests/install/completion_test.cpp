// The installed bash completions of `service` and `agent`: bash loads a
// script and completes typical lines as it would on Tab, against a running
// manager and without one; the scripts define only prefixed functions and
// register only the installed names; and an interactive bash on a
// pseudo-terminal completes names that need quoting into words that read
// back as those names, within a second whatever the manager and hosts do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "installed_tree.h"
#include "ipc/ServiceHost.h"

namespace installtest {
namespace {

// Completes LINE as bash does on Tab at its end: the line split into
// COMP_WORDS at blanks and, like bash, also at "=" and ":" (runs of which
// are words of their own), then the function `complete -p` names for the
// command run; prints every reply on a line of its own.
constexpr char kCompleteLine[] = R"(
set -f
source "$SCRIPT"
COMP_LINE=$LINE COMP_POINT=${#LINE} COMP_WORDS=()
for word in $LINE; do
  while [[ -n $word ]]; do
    if [[ $word == [=:]* ]]; then piece=${word%%[!=:]*}; else piece=${word%%[=:]*}; fi
    COMP_WORDS+=("$piece")
    word=${word#"$piece"}
  done
done
[[ $LINE == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
registration=($(complete -p "${COMP_WORDS[0]}"))
COMPREPLY=()
"${registration[2]}" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
(( ${#COMPREPLY[@]} == 0 )) || printf '%s\n' "${COMPREPLY[@]}"
)";

struct Completion {
  const char* line;
  const char* replies;
};

class Completions : public testing::Test {
 protected:
  // The installed tree, and a directory for PATH in which `service` runs
  // the installed one (under TEST_PROGRAM_WRAPPER, as the tests run it).
  static void SetUpTestSuite() {
    tree_ = new InstalledTree();
    bin_ = new testsupport::TempDir();
    std::string command;
    for (const auto& word : tree_->command(dirs::kBin, kServiceProgram)) command += "'" + word + "' ";
    const std::string shim = bin_->file(kServiceProgram);
    std::ofstream(shim) << "#!/bin/sh\nexec " << command << "\"$@\"\n";
    if (chmod(shim.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + shim + " executable");
  }
  static void TearDownTestSuite() {
    delete bin_;
    delete tree_;
    bin_ = nullptr;
    tree_ = nullptr;
  }

  // Checks every line's replies, and that nothing reaches standard error.
  // A line of "service" is typed with the installed name.
  static void expectCompletions(const std::string& command, const std::vector<Completion>& cases,
                                const std::string& managerSocket) {
    const std::string script = tree_->path(dirs::kData, "bash-completion/completions/" + installedName(command));
    for (const Completion& c : cases) {
      SCOPED_TRACE(c.line);
      std::string line = c.line;
      if (command == "service") line.replace(0, command.size(), kServiceProgram);
      testsupport::RunResult completed = testsupport::runToEnd(
          {"/bin/bash", "--norc", "--noprofile", "-c", kCompleteLine}, {{"SCRIPT", script},
                                                                        {"LINE", line},
                                                                        {"SERVICE_MANAGER_SOCKET", managerSocket},
                                                                        {"PATH", bin_->path() + ":/usr/bin:/bin"}});
      EXPECT_EQ(completed.code, 0);
      EXPECT_EQ(completed.out, c.replies);
      EXPECT_EQ(completed.err, "");
    }
  }

  static std::string installedName(const std::string& command) {
    return command == "service" ? kServiceProgram : command;
  }

  static InstalledTree* tree_;
  static testsupport::TempDir* bin_;
};

InstalledTree* Completions::tree_ = nullptr;
testsupport::TempDir* Completions::bin_ = nullptr;

TEST_F(Completions, ServiceCompletesCommandsRegisteredNamesArgumentWordsAndIntentKeys) {
  testsupport::TempDir run;
  const std::map<std::string, std::string> environment{{"SERVICE_MANAGER_SOCKET", run.file("socket")}};
  testsupport::ChildProcess manager(tree_->command(dirs::kSbin, "service-manager"), environment);
  ASSERT_TRUE(manager.waitForError("listening on")) << manager.standardError();
  testsupport::ChildProcess host({testsupport::binaryPath("sample-services")}, environment);
  ASSERT_TRUE(host.waitForError("sample-services: ready")) << host.standardError();

  expectCompletions("service",
                    {
                        {"service ", "call\ncheck\nlist\n"},
                        {"service c", "call\ncheck\n"},
                        {"service -", "-h\n-\\?\n"},  // quoted: a bare ? would match file names
                        {"service check e", "echo\n"},
                        {"service call ", "calc\necho\nmute\n"},
                        {"service call calc ", ""},
                        {"service call calc 1 ", "i32\ns16\nnull\nintent\n"},
                        {"service call calc 1 i32 20 n", "null\n"},
                        {"service call calc 1 i32 ", ""},
                        {"service call echo 7 s16 hello intent action=VIEW l", "launchFlags=\n"},
                        {"service call echo 7 intent c", "categories=\ncomponent=\n"},
                        {"service call echo 7 intent type=", ""},
                        {"service call echo 7 bogus ", ""},
                        {"service list ", ""},
                        {"service -h ", ""},
                        {"service check echo ", ""},
                    },
                    run.file("socket"));
}

// Without a manager there are no names, and `service`'s complaint stays
// out of sight.
TEST_F(Completions, ServiceOffersNoNamesAndNoErrorWithoutAManager) {
  testsupport::TempDir run;
  expectCompletions("service", {{"service check ", ""}, {"service call e", ""}, {"service ", "call\ncheck\nlist\n"}},
                    run.file("no-manager"));
}

// Long options by unambiguous prefix, as the agent reads them, and the
// capabilities as the value of --capabilites however it is spelled.
TEST_F(Completions, AgentCompletesLongOptionsAndCapabilities) {
  const char* capabilities = "DisplayOnly\nDisplayYesNo\nKeyboardDisplay\nKeyboardOnly\nNoInputNoOutput\n";
  expectCompletions("agent",
                    {
                        {"agent -", "--adapter\n--capabilites\n--delay\n--help\n--path\n--reject\n"},
                        {"agent --c", "--capabilites\n"},
                        {"agent --pa", "--path\n"},
                        {"agent --cap ", capabilities},
                        {"agent -r --capabilites ", capabilities},
                        {"agent --cap=Dis", "DisplayOnly\nDisplayYesNo\n"},
                        {"agent -rc Key", "KeyboardDisplay\nKeyboardOnly\n"},
                        {"agent --capabilities ", ""},
                        {"agent --de ", ""},
                        {"agent --delay 3 -", "--adapter\n--capabilites\n--delay\n--help\n--path\n--reject\n"},
                        {"agent 123456 -", ""},
                        {"agent -- -", ""},
                    },
                    "");
}

// What each script defines, sourced after bash-completion's way of
// binding a function of its own to a command: every function and variable
// it adds starts with the project's prefix, the one that was there is
// untouched, and it registers exactly the command it completes. The service
// script is configured for the default name and the Debian one.
TEST_F(Completions, ScriptsDefineOnlyPrefixedNamesAndRegisterOnlyTheirCommand) {
  testsupport::TempDir work;
  const std::string agentScript = tree_->path(dirs::kData, "bash-completion/completions/agent");
  struct Script {
    std::string file, command;
  };
  std::vector<Script> scripts{{agentScript, "agent"}};
  for (const std::string name : {"service", "ipc-service"}) {
    const std::string file = work.file(name);
    testsupport::RunResult configured = testsupport::runToEnd(
        {CMAKE_PROGRAM, "-DTEMPLATE=" + std::string(PACKAGING_DIR) + "/bash-completion/service.in", "-DOUTPUT=" + file,
         "-DSERVICE_PROGRAM_NAME=" + name, "-DPREFIX=/usr", "-DBINDIR=bin", "-DSBINDIR=sbin", "-DLIBDIR=lib",
         "-DINCLUDEDIR=include", "-P", std::string(PACKAGING_DIR) + "/configure_at_install.cmake"});
    ASSERT_EQ(configured.code, 0) << configured.err;
    scripts.push_back({file, name});
  }
  const char* kDefinitions = R"(
_service() { echo theirs; }; complete -F _service service agent ipc-service
before_f=$(declare -F | sort) before_v=$(compgen -v | sort)
source "$SCRIPT"
comm -13 <(echo "$before_f") <(declare -F | sort) | sed 's/^declare -f /function /'
comm -13 <(echo "$before_v") <(compgen -v | sort | grep -vx 'before_[fv]') | sed 's/^/variable /'
[[ $(_service) == theirs ]] || echo "_service replaced"
complete -p | sed -n 's/ _device_tools_[a-z_]* / OURS /p'
)";
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.command);
    testsupport::RunResult defined =
        testsupport::runToEnd({"/bin/bash", "--norc", "--noprofile", "-c", kDefinitions}, {{"SCRIPT", script.file}});
    EXPECT_EQ(defined.err, "");
    std::istringstream lines(defined.out);
    int registrations = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("complete ", 0) == 0) {
        EXPECT_EQ(line, "complete -F OURS " + script.command);
        ++registrations;
      } else {
        const bool prefixed =
            line.rfind("function _device_tools_", 0) == 0 || line.rfind("variable _device_tools_", 0) == 0;
        EXPECT_TRUE(prefixed) << line;
      }
    }
    EXPECT_EQ(registrations, 1) << defined.out;
  }
}

// An interactive bash on a pseudo-terminal: what a user types goes in as
// keys, and what the terminal shows comes out.
class Terminal {
 public:
  explicit Terminal(const std::map<std::string, std::string>& environment) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("no pty");
    const std::string slave = ptsname(master_);
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) entries.push_back(std::string(name).append("=").append(value));
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {"/bin/bash", "--norc", "--noprofile", "-i", nullptr};
    pid_ = fork();
    if (pid_ == 0) {  // only async-signal-safe calls: the test runs threads
      setsid();
      const int tty = open(slave.c_str(), O_RDWR);
      if (tty < 0) _exit(127);
      dup2(tty, 0), dup2(tty, 1), dup2(tty, 2);
      execve(argv[0], const_cast<char**>(argv), envp.data());
      _exit(127);
    }
  }
  ~Terminal() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      throw std::runtime_error("cannot type");
    }
  }
  // Reads until the screen shows `text` (true), or the time is up (false);
  // `shown` gets everything read.
  bool waitFor(const std::string& text, std::string* shown, testsupport::milliseconds timeout = kEventWait) {
    const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(timeout);
    shown->clear();
    while (shown->find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<testsupport::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{master_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t got = read(master_, buffer, sizeof buffer);
      if (got <= 0) return false;
      shown->append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

 private:
  static constexpr testsupport::milliseconds kEventWait{10000};
  int master_ = -1;
  pid_t pid_ = -1;
};

// Answers nothing but the descriptor query, which the library answers.
class Named : public ipc::LocalBinder {
 public:
  Named() : LocalBinder(ipc::String16("test.INamed")) {}

 protected:
  ipc::status_t onTransaction(uint32_t, const ipc::Parcel&, ipc::Parcel*, uint32_t) override {
    return ipc::UNKNOWN_TRANSACTION;
  }
};

// A manager of the installed tree on a socket of its own, and a terminal
// whose bash has sourced the installed service completion.
class TerminalCompletions : public Completions {
 protected:
  void SetUp() override {
    socket_ = run_.file("socket");
    environment_ = {{"PATH", bin_->path() + ":/usr/bin:/bin"},
                    {"HOME", run_.path()},
                    {"TERM", "dumb"},
                    {"INPUTRC", "/dev/null"},
                    {"HISTFILE", "/dev/null"},
                    {"PS1", kPrompt},
                    {"SERVICE_MANAGER_SOCKET", socket_}};
    if (const char* wrapper = std::getenv("TEST_PROGRAM_WRAPPER")) environment_["TEST_PROGRAM_WRAPPER"] = wrapper;
  }
  void startManager() {
    manager_ = std::make_unique<testsupport::ChildProcess>(
        tree_->command(dirs::kSbin, "service-manager"),
        std::map<std::string, std::string>{{"SERVICE_MANAGER_SOCKET", socket_}});
    ASSERT_TRUE(manager_->waitForError("listening on")) << manager_->standardError();
  }
  // A bash that has sourced the completion and shows its prompt.
  std::unique_ptr<Terminal> terminal() {
    auto shell = std::make_unique<Terminal>(environment_);
    std::string shown;
    shell->type("source '" + tree_->path(dirs::kData, std::string("bash-completion/completions/") + kServiceProgram) +
                "'; echo READ''Y\n");
    EXPECT_TRUE(shell->waitFor(std::string("READY\r\n") + kPrompt, &shown)) << shown;
    return shell;
  }
  // Types `keys` (Tabs and all) and then a line that prints a mark, and
  // returns what the screen showed until the prompt after the mark.
  // Readline prints its prompt once it has the terminal: keys typed before
  // that reach the line unread, a Tab as a plain character.
  static std::string typed(Terminal& shell, const std::string& keys) {
    std::string shown;
    shell.type(keys + "echo DO''NE\n");
    EXPECT_TRUE(shell.waitFor(std::string("DONE\r\n") + kPrompt, &shown)) << keys << "\n" << shown;
    return shown;
  }
  static constexpr const char* kPrompt = "PROMPT$ ";

  testsupport::TempDir run_;
  std::string socket_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<testsupport::ChildProcess> manager_;
};

// Each line is typed with its Tabs, then Enter: `check` prints the name it
// got, so the word readline inserted read back as the registered name. No
// name is ever run: the file a name would create never appears.
TEST_F(TerminalCompletions, NamesThatNeedQuotingCompleteIntoWordsThatReadBackAsTheNames) {
  startManager();
  const std::string file = run_.file("ran");
  const std::vector<std::string> names{"my service", "my sun",     "a;b", "it's", "$(touch " + file + ")",
                                       "(x",         "odd: [name", "echo"};
  ipc::ServiceHost host(socket_);
  for (const auto& name : names) ASSERT_EQ(host.addService(ipc::String16(name.c_str()), ipc::make<Named>()), ipc::OK);
  std::thread serving([&] { (void)host.serve(); });
  struct Case {
    std::string keys, name;
  };
  const std::string tab = "\t", command = std::string(kServiceProgram) + " check ";
  const std::vector<Case> cases{
      {"my\\ se" + tab, "my service"},
      {"'my se" + tab, "my service"},
      {"\"my se" + tab, "my service"},
      {"m" + tab + "e" + tab, "my service"},
      {"my\\ su" + tab, "my sun"},
      {"a" + tab, "a;b"},
      {"it" + tab, "it's"},
      {"'it" + tab, "it's"},
      {"\"it" + tab, "it's"},
      {"\\$" + tab, names[4]},
      {"'$(" + tab, names[4]},
      {"\"\\$(t" + tab, names[4]},
      {"\\(" + tab, "(x"},
      {"od" + tab, "odd: [name"},
      {"odd:" + tab, "odd: [name"},
      {"'odd: [" + tab, "odd: [name"},
      {"ec" + tab, "echo"},
  };
  {
    std::unique_ptr<Terminal> shell = terminal();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      const std::string shown = typed(*shell, command + c.keys + "\n");
      EXPECT_NE(shown.find("Service " + c.name + ": found"), std::string::npos) << shown;
    }
  }
  host.stop();
  serving.join();
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "a name was run";
}

// Tab against a manager that takes connections and never answers, and
// against hosts that never answer their descriptor queries: the completion
// returns in about a second (the bound here is generous and scaled; the
// time is printed), offering nothing from the one and the names from the
// others, with nothing on the terminal but the line.
TEST_F(TerminalCompletions, TabReturnsWithinASecondWhateverTheManagerAndHostsDo) {
  const std::string clear = "\x15";  // readline's unix-line-discard: the line is never run
  auto timedTab = [&](const std::string& line, std::string* shown) {
    std::unique_ptr<Terminal> shell = terminal();
    const auto start = std::chrono::steady_clock::now();
    *shown = typed(*shell, line + "\t" + clear);
    const long long took = testsupport::millisecondsSince(start);
    std::cout << "[ measured ] Tab on \"" << line << "\": " << took << " ms\n";
    EXPECT_LT(took, testsupport::scaled(testsupport::milliseconds(5000)).count());
  };
  std::string shown;
  {
    // Listens, and never accepts or reads.
    const int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(silent, 16), 0);
    timedTab(std::string(kServiceProgram) + " check ", &shown);
    EXPECT_EQ(shown.find("Unable"), std::string::npos) << shown;
    pollfd pending{silent, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 1) << "the listing never reached the silent manager at " << socket_;
    close(silent);
    unlink(socket_.c_str());
  }
  startManager();
  // Three hosts whose names are registered and that never serve.
  std::vector<std::unique_ptr<ipc::ServiceHost>> stalled;
  for (const char* name : {"stall-a", "stall-b", "stall-c"}) {
    stalled.push_back(std::make_unique<ipc::ServiceHost>(socket_));
    ASSERT_EQ(stalled.back()->addService(ipc::String16(name), ipc::make<Named>()), ipc::OK);
  }
  timedTab(std::string(kServiceProgram) + " check stall-b", &shown);
  EXPECT_NE(shown.find("stall-b "), std::string::npos) << shown;
}

}  // namespace
}  // namespace installtest
