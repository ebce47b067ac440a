// The service manager's systemd unit and its sysusers.d and tmpfiles.d
// entries, as installed: systemd accepts the unit and rates its sandbox
// safe, and the three files and the library agree on the socket and user.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sstream>

#include "installed_tree.h"
#include "ipc/IServiceManager.h"

namespace installtest {
namespace {

std::string unitPath(const InstalledTree& tree) { return tree.path(dirs::kSystemdUnits, "service-manager.service"); }

#define REQUIRE_SYSTEMD_ANALYZE()                                                    \
  if (programPath("systemd-analyze").empty()) {                                      \
    GTEST_SKIP() << "systemd-analyze is not installed; the unit cannot be verified"; \
  }

// Warnings (an unknown or misspelt key, a missing program, a
// Documentation= page that `man` cannot find) all count as failures.
TEST(SystemdUnit, VerifiesWithoutWarnings) {
  REQUIRE_SYSTEMD_ANALYZE();
  InstalledTree tree;
  testsupport::RunResult verify = testsupport::runToEnd({programPath("systemd-analyze"), "verify", unitPath(tree)},
                                                        {{"MANPATH", tree.prefix() + "/" + dirs::kMan}});
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
}

// systemd rates exposure from 0 (sandboxed) to 10, "safe" up to 2. The
// manager needs a socket and nothing else and is rated 0.4; at most 1.0 is
// accepted, which dropping the system-call filter or the empty capability
// set alone already exceeds.
TEST(SystemdUnit, SandboxIsRatedSafe) {
  REQUIRE_SYSTEMD_ANALYZE();
  InstalledTree tree;
  testsupport::RunResult rating = testsupport::runToEnd(
      {programPath("systemd-analyze"), "security", "--offline=true", "--threshold=10", unitPath(tree)});
  if (rating.err.find("unrecognized option") != std::string::npos) GTEST_SKIP() << "no offline security rating";
  EXPECT_EQ(rating.code, 0) << rating.out << rating.err;
}

// KEY=VALUE lines of a unit; a repeated key keeps every value.
std::multimap<std::string, std::string> settings(const std::string& text) {
  std::multimap<std::string, std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    found.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return found;
}

// The first line of `text` that is neither empty nor a comment, in words.
std::vector<std::string> firstEntry(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::vector<std::string> entry;
    for (std::string word; words >> word;) entry.push_back(word);
    return entry;
  }
  return {};
}

// Under ProtectSystem=strict the runtime directory is the only writable
// place, so the socket must be inside it; the tmpfiles link must lead the
// library's default path there; the user must be the one sysusers creates.
TEST(SystemdUnit, UnitTmpfilesSysusersAndLibraryAgree) {
  InstalledTree tree;
  const auto unit = settings(testsupport::readFile(unitPath(tree)));
  const auto link =
      firstEntry(testsupport::readFile(tree.path(dirs::kSystemdConfig, "tmpfiles.d/service-manager.conf")));
  const auto user =
      firstEntry(testsupport::readFile(tree.path(dirs::kSystemdConfig, "sysusers.d/service-manager.conf")));
  ASSERT_EQ(link.size(), 7u);
  ASSERT_GE(user.size(), 2u);
  auto value = [&](const std::string& key) {
    auto found = unit.find(key);
    return found == unit.end() ? std::string("<missing>") : found->second;
  };
  const std::string socketSetting = std::string(ipc::kServiceManagerSocketVariable) + "=";
  std::string socket;
  for (auto [it, end] = unit.equal_range("Environment"); it != end; ++it) {
    if (it->second.rfind(socketSetting, 0) == 0) socket = it->second.substr(socketSetting.size());
  }

  EXPECT_EQ(value("ExecStart"), tree.path(dirs::kSbin, "service-manager"));
  EXPECT_EQ(value("ProtectSystem"), "strict");
  EXPECT_EQ(socket, "/run/" + value("RuntimeDirectory") + "/socket");
  EXPECT_EQ(link[0], "L");
  EXPECT_EQ(link[1], ipc::kDefaultServiceManagerSocket);
  EXPECT_EQ(link[6], socket);
  EXPECT_EQ(user[0], "u");
  EXPECT_EQ(value("User"), user[1]);
}

// Clients follow the tmpfiles link: a client given the link's path
// reaches a manager listening at the link's target.
TEST(SystemdUnit, ClientsReachTheManagerThroughTheDefaultPathLink) {
  InstalledTree tree;
  testsupport::TempDir run;
  const std::string socket = run.file("socket");
  testsupport::ChildProcess manager(tree.command(dirs::kSbin, "service-manager"), {{"SERVICE_MANAGER_SOCKET", socket}});
  ASSERT_TRUE(manager.waitForError("listening on")) << manager.standardError();
  ASSERT_EQ(symlink(socket.c_str(), run.file("link").c_str()), 0);

  testsupport::RunResult list = testsupport::runToEnd(tree.command(dirs::kBin, "service", {"list"}),
                                                      {{"SERVICE_MANAGER_SOCKET", run.file("link")}});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "Found 0 services:\n");
}

}  // namespace
}  // namespace installtest
