// The installed manual pages: they render without a single groff warning,
// `man` finds them through the prefix's MANPATH, they carry the sections
// and name every option and variable, and the examples of service(1), and
// of docs/service.md and the README, are what the tool prints.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "installed_tree.h"

namespace installtest {
namespace {

struct Page {
  std::string name;
  std::string section;
  std::vector<std::string> mentions;  // options, commands, variables
};

const std::vector<Page>& pages() {
  static const std::vector<Page> all{
      {"agent",
       "1",
       {"--adapter NAME", "--path OBJECT-PATH", "--capabilites CAPABILITY", "--delay SECONDS", "--reject", "--help",
        "PASSKEY", "DEVICE", "DBUS_SYSTEM_BUS_ADDRESS"}},
      {kServiceProgram,
       "1",
       {"-h, -?", "list", "check SERVICE", "call SERVICE CODE", "i32 INT", "s16 STR", "null", "intent",
        "SERVICE_MANAGER_SOCKET", "IPC_REPLY_TIMEOUT_MS"}},
      {"service-manager",
       "8",
       {"--verbose", "SERVICE_MANAGER_SOCKET", "SO_PEERCRED", "LISTEN_FDS", "LISTEN_PID", "NOTIFY_SOCKET",
        "service-manager.socket"}},
  };
  return all;
}

// groff and man, or a skip naming how to install them.
#define REQUIRE_MAN_TOOLS()                                                             \
  if (programPath("groff").empty() || programPath("man").empty()) {                     \
    GTEST_SKIP() << "groff or man is not installed (scripts/setup docs installs them)"; \
  }

std::string pagePath(const InstalledTree& tree, const Page& page) {
  return tree.path(dirs::kMan, "man" + page.section + "/" + page.name + "." + page.section);
}

TEST(ManPages, RenderWithoutWarnings) {
  REQUIRE_MAN_TOOLS();
  InstalledTree tree;
  for (const Page& page : pages()) {
    SCOPED_TRACE(page.name);
    testsupport::RunResult render =
        testsupport::runToEnd({programPath("groff"), "-ww", "-man", "-Tutf8", "-z", pagePath(tree, page)});
    EXPECT_EQ(render.code, 0);
    EXPECT_EQ(render.err, "");
  }
}

TEST(ManPages, ManFindsThemThroughThePrefix) {
  REQUIRE_MAN_TOOLS();
  InstalledTree tree;
  for (const Page& page : pages()) {
    SCOPED_TRACE(page.name);
    testsupport::RunResult where = testsupport::runToEnd({programPath("man"), "-w", page.section, page.name},
                                                         {{"MANPATH", tree.prefix() + "/" + dirs::kMan}});
    EXPECT_EQ(where.out, pagePath(tree, page) + "\n") << where.err;
  }
}

// Rendered as plain text on lines long enough that nothing wraps or is
// hyphenated.
std::string plainText(const std::string& path) {
  return testsupport::runToEnd({programPath("groff"), "-man", "-Tutf8", "-rLL=400n", "-rHY=0", "-P-cbou", path}).out;
}

TEST(ManPages, CarryEverySectionOptionAndVariable) {
  REQUIRE_MAN_TOOLS();
  InstalledTree tree;
  const std::vector<std::string> sections{"NAME",        "SYNOPSIS",    "DESCRIPTION", "OPTIONS",
                                          "EXIT STATUS", "ENVIRONMENT", "SECURITY",    "EXAMPLES"};
  for (const Page& page : pages()) {
    SCOPED_TRACE(page.name);
    const std::string text = plainText(pagePath(tree, page));
    for (const auto& heading : sections) EXPECT_NE(text.find("\n" + heading + "\n"), std::string::npos) << heading;
    for (const auto& word : page.mentions) EXPECT_NE(text.find(word), std::string::npos) << word;
  }
}

// One command of an example and what the page says it prints.
struct Example {
  std::string command;
  std::string output;
};

// The roff escapes the examples use, and the text they stand for.
const std::vector<std::pair<std::string, std::string>> kEscapes{{"\\fB", ""}, {"\\fP", ""}, {"\\-", "-"}};

// The lines of the EXAMPLES section's display blocks, in roff source, as
// commands ("$ " lines) each with the lines up to the next command.
std::vector<Example> examplesOf(const std::string& roff) {
  std::vector<Example> examples;
  std::istringstream lines(roff);
  bool inExamples = false, inDisplay = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(".SH", 0) == 0) inExamples = line == ".SH EXAMPLES";
    if (!inExamples) continue;
    if (line == ".EX" || line == ".EE") {
      inDisplay = line == ".EX";
      continue;
    }
    if (!inDisplay) continue;
    for (const auto& [escape, text] : kEscapes) {
      for (size_t at; (at = line.find(escape)) != std::string::npos;) line.replace(at, escape.size(), text);
    }
    if (line.rfind("$ ", 0) == 0) {
      examples.push_back({line.substr(2), ""});
    } else if (!examples.empty()) {
      examples.back().output += line + "\n";
    }
  }
  return examples;
}

// The same from the first fenced block after the line that begins with
// `anchor` in a Markdown page; blank lines between the commands are left
// out.
std::vector<Example> markdownExamplesOf(const std::string& markdown, const std::string& anchor) {
  std::vector<Example> examples;
  std::istringstream lines(markdown);
  bool found = false, inBlock = false;
  for (std::string line; std::getline(lines, line);) {
    found = found || line.rfind(anchor, 0) == 0;
    if (!found) continue;
    if (line.rfind("```", 0) == 0) {
      if (inBlock) break;
      inBlock = true;
    } else if (inBlock && line.rfind("$ ", 0) == 0) {
      examples.push_back({line.substr(2), ""});
    } else if (inBlock && !line.empty() && !examples.empty()) {
      examples.back().output += line + "\n";
    }
  }
  return examples;
}

// Runs one example command line: "service ARGS", "VAR=VALUE service ARGS"
// (or the installed name instead of "service")
// or "echo $?" (which prints the previous status).
std::string replay(const InstalledTree& tree, const std::string& command,
                   std::map<std::string, std::string> environment, int* status) {
  std::istringstream words(command);
  std::vector<std::string> argv;
  for (std::string word; words >> word;) {
    size_t equals = word.find('=');
    if (argv.empty() && equals != std::string::npos) {
      environment[word.substr(0, equals)] = word.substr(equals + 1);
    } else {
      argv.push_back(word);
    }
  }
  if (!argv.empty() && (argv[0] == "service" || argv[0] == kServiceProgram)) {
    argv.erase(argv.begin());
    argv = tree.command(dirs::kBin, kServiceProgram, argv);
  }
  if (argv == std::vector<std::string>{"echo", "$?"}) return std::to_string(*status) + "\n";
  testsupport::RunResult run = testsupport::runToEnd(argv, environment);
  *status = run.code;
  return run.out + run.err;
}

TEST(ManPages, ServiceExamplesAreWhatTheToolPrints) {
  InstalledTree tree;
  testsupport::TempDir work;
  const std::map<std::string, std::string> environment{{"SERVICE_MANAGER_SOCKET", work.file("manager.socket")}};
  testsupport::ChildProcess manager(tree.command(dirs::kSbin, "service-manager"), environment);
  ASSERT_TRUE(manager.waitForError("listening on")) << manager.standardError();
  testsupport::ChildProcess host({testsupport::binaryPath("sample-services")}, environment);
  ASSERT_TRUE(host.waitForError("sample-services: ready")) << host.standardError();

  const std::pair<std::string, std::vector<Example>> pages[] = {
      {"service(1)",
       examplesOf(testsupport::readFile(tree.path(dirs::kMan, std::string("man1/") + kServiceProgram + ".1")))},
      {"docs/service.md",
       markdownExamplesOf(testsupport::readFile(testsupport::sourcePath("docs/service.md")), "## EXAMPLES")},
      {"README.md", markdownExamplesOf(testsupport::readFile(testsupport::sourcePath("README.md")),
                                       "From the demo (`scripts/demo-service")}};
  for (const auto& [page, examples] : pages) {
    ASSERT_GE(examples.size(), 4u) << page;
    int status = 0;
    for (const Example& example : examples) {
      SCOPED_TRACE(page + ": " + example.command);
      EXPECT_EQ(replay(tree, example.command, environment, &status), example.output);
    }
  }
}

// The page as the install names it (packaging/name_manual_page.cmake), for
// the default name and the Debian one: the title, NAME, SYNOPSIS and the
// example commands say the installed name, the tool's own messages and
// usage text still say "service", and it renders without a warning.
TEST(ManPages, ServicePageNamesTheInstalledProgramAndQuotesTheToolsFixedTexts) {
  REQUIRE_MAN_TOOLS();
  testsupport::TempDir work;
  for (const std::string name : {"service", "ipc-service"}) {
    SCOPED_TRACE(name);
    const std::string page = work.file(name + ".1");
    testsupport::RunResult named = testsupport::runToEnd(
        {CMAKE_PROGRAM, "-DTEMPLATE=" + testsupport::sourcePath("docs/man/service.1"), "-DOUTPUT=" + page,
         "-DSERVICE_PROGRAM_NAME=" + name, "-P", std::string(PACKAGING_DIR) + "/name_manual_page.cmake"});
    ASSERT_EQ(named.code, 0) << named.err;
    testsupport::RunResult render = testsupport::runToEnd({programPath("groff"), "-ww", "-man", "-Tutf8", "-z", page});
    EXPECT_EQ(render.err, "");
    const std::string text = plainText(page);
    for (const std::string& expected :
         {"\nNAME\n       " + name + " - list, check and call", "\n       " + name + " list\n",
          "\n       " + name + " check SERVICE\n", "$ " + name + " list\n",
          "$ SERVICE_MANAGER_SOCKET=/tmp/none " + name, std::string("service: Unable to get default service manager!"),
          std::string("Usage: service [-h|-?]"), "completions/" + name + "\n"}) {
      EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text.substr(0, 600);
    }
    EXPECT_EQ(text.rfind(name == "service" ? "SERVICE(1)" : "IPC-SERVICE(1)", 0), 0u) << text.substr(0, 80);
  }
}

}  // namespace
}  // namespace installtest
