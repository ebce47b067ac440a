// The installed bash completions of `service` and `agent`: bash loads a
// script and completes typical lines as it would on Tab, against a running
// manager and without one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "installed_tree.h"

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
    for (const auto& word : tree_->command(dirs::kBin, "service")) command += word + " ";
    const std::string shim = bin_->file("service");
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
  static void expectCompletions(const char* command, const std::vector<Completion>& cases,
                                const std::string& managerSocket) {
    const std::string script = tree_->path(dirs::kData, std::string("bash-completion/completions/") + command);
    for (const Completion& c : cases) {
      SCOPED_TRACE(c.line);
      testsupport::RunResult completed = testsupport::runToEnd(
          {"/bin/bash", "--norc", "--noprofile", "-c", kCompleteLine}, {{"SCRIPT", script},
                                                                        {"LINE", c.line},
                                                                        {"SERVICE_MANAGER_SOCKET", managerSocket},
                                                                        {"PATH", bin_->path() + ":/usr/bin:/bin"}});
      EXPECT_EQ(completed.code, 0);
      EXPECT_EQ(completed.out, c.replies);
      EXPECT_EQ(completed.err, "");
    }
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
                        {"service -", "-h\n-?\n"},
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

}  // namespace
}  // namespace installtest
