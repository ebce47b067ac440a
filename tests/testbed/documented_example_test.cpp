// The documented way to run the agent against the simulator, replayed
// exactly as docs/simulator.md and agent(1) write it: from the top of the
// source tree, with the built programs on PATH, in one shell. Each run
// lives in a PID namespace of its own that dies with the test, so the bus
// and the simulator it starts never outlive it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace {

struct Example {
  std::string script;  // the commands, one a line
  std::string output;  // what they print, standard error included
};

// The markdown page's example: the first fenced block after `heading`, and
// the fenced block after it, which shows what it prints.
Example markdownExample(const std::string& page, const std::string& heading) {
  std::istringstream lines(testsupport::readFile(page));
  std::vector<std::string> blocks;
  bool found = false, inBlock = false;
  for (std::string line; std::getline(lines, line);) {
    found = found || line == heading;
    if (!found) continue;
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      if (inBlock) blocks.emplace_back();
      if (!inBlock && blocks.size() == 2) break;
    } else if (inBlock) {
      blocks.back() += line + "\n";
    }
  }
  return blocks.size() == 2 ? Example{blocks[0], blocks[1]} : Example{};
}

// The manual page's display block in EXAMPLES that names `program`, in
// roff source: "$ " lines are the commands, the others what they print.
Example manPageExample(const std::string& page, const std::string& program) {
  const std::vector<std::pair<std::string, std::string>> escapes{
      {"\\fB", ""}, {"\\fP", ""}, {"\\-", "-"}, {"\\(aq", "'"}};
  std::istringstream lines(testsupport::readFile(page));
  bool inExamples = false, inDisplay = false;
  Example current, found;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) inExamples = line == ".SH EXAMPLES";
    if (!inExamples) continue;
    if (line == ".EX" || line == ".EE") {
      inDisplay = line == ".EX";
      if (!inDisplay && current.script.find(program) != std::string::npos) found = current;
      current = Example{};
      continue;
    }
    if (!inDisplay) continue;
    for (const auto& [escape, text] : escapes) {
      for (size_t at; (at = line.find(escape)) != std::string::npos;) line.replace(at, escape.size(), text);
    }
    if (line.rfind("$ ", 0) == 0) {
      current.script += line.substr(2) + "\n";
    } else {
      current.output += line + "\n";
    }
  }
  return found;
}

// Runs each script in a subshell of one bash, from the top of the source
// tree, with this build's agent and tarrim-simulator first on PATH (as
// commands that start them under TEST_PROGRAM_WRAPPER), standard error
// joined to standard output and kSeparator between the scripts. What the
// scripts start in the background dies with this test, however it ends,
// as everything the harness starts does.
const std::string kSeparator = "== next example ==";

testsupport::RunResult runAsDocumented(const std::vector<std::string>& scripts) {
  testsupport::TempDir bin;
  for (const std::string program : {"agent", "tarrim-simulator"}) {
    std::string command = "exec";
    for (const std::string& word : testsupport::wrappedCommand(testsupport::binaryPath(program))) {
      command += " '" + word + "'";
    }
    std::ofstream(bin.file(program)) << "#!/bin/sh\n" << command << " \"$@\"\n";
    EXPECT_EQ(chmod(bin.file(program).c_str(), 0755), 0) << program;
  }
  std::string run = "cd '" + testsupport::sourcePath("") + "' || exit 1\nexec 2>&1\n";
  for (const std::string& script : scripts) {
    if (&script != &scripts.front()) run += "echo '" + kSeparator + "'\n";
    run += "(\n" + script + ")\n";
  }
  const char* path = std::getenv("PATH");
  return testsupport::runToEnd({"/bin/bash", "-c", run},
                               {{"PATH", bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}},
                               std::chrono::milliseconds(60000));
}

TEST(DocumentedExample, TheAgentAgainstTheSimulatorRunsAsWritten) {
  const Example examples[] = {markdownExample(testsupport::sourcePath("docs/simulator.md"), "## Example"),
                              manPageExample(testsupport::sourcePath("docs/man/agent.1"), "tarrim-simulator")};
  std::vector<std::string> scripts;
  std::string expected;
  for (const Example& example : examples) {
    ASSERT_NE(example.script.find("agent "), std::string::npos) << "an example is missing";
    ASSERT_NE(example.output, "") << example.script;
    scripts.push_back(example.script);
    expected += (expected.empty() ? "" : kSeparator + "\n") + example.output;
  }
  const testsupport::RunResult run = runAsDocumented(scripts);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, expected) << "docs/simulator.md, then agent(1):\n"
                               << scripts[0] << kSeparator << "\n"
                               << scripts[1];
}

}  // namespace
