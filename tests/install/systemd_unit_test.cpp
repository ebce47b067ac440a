// The service manager's systemd units (service and socket) and their
// sysusers.d and tmpfiles.d entries, as installed: systemd accepts the
// units and rates the service's sandbox safe, the files and the library
// agree on the socket and user, the installed manager serves a socket
// handed over the way the socket unit hands it over, and the package's
// postrm removes the tmpfiles link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "installed_tree.h"
#include "ipc/IServiceManager.h"

namespace installtest {
namespace {

std::string unitPath(const InstalledTree& tree) { return tree.path(dirs::kSystemdUnits, "service-manager.service"); }
std::string socketUnitPath(const InstalledTree& tree) {
  return tree.path(dirs::kSystemdUnits, "service-manager.socket");
}

#define REQUIRE_SYSTEMD_ANALYZE()                                                    \
  if (programPath("systemd-analyze").empty()) {                                      \
    GTEST_SKIP() << "systemd-analyze is not installed; the unit cannot be verified"; \
  }

// Warnings (an unknown or misspelt key, a missing program, a
// Documentation= page that `man` cannot find) all count as failures.
TEST(SystemdUnit, VerifiesWithoutWarnings) {
  REQUIRE_SYSTEMD_ANALYZE();
  InstalledTree tree;
  testsupport::RunResult verify =
      testsupport::runToEnd({programPath("systemd-analyze"), "verify", unitPath(tree), socketUnitPath(tree)},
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

// The socket unit's path is where the tmpfiles link leads the library's
// default path; the units run as, and the socket belongs to, the user
// sysusers creates. The service has no runtime directory: systemd would
// remove it, and the socket in it, whenever the manager stops.
TEST(SystemdUnit, UnitsTmpfilesSysusersAndLibraryAgree) {
  InstalledTree tree;
  const auto unit = settings(testsupport::readFile(unitPath(tree)));
  const auto socketUnit = settings(testsupport::readFile(socketUnitPath(tree)));
  const auto link =
      firstEntry(testsupport::readFile(tree.path(dirs::kSystemdConfig, "tmpfiles.d/service-manager.conf")));
  const auto user =
      firstEntry(testsupport::readFile(tree.path(dirs::kSystemdConfig, "sysusers.d/service-manager.conf")));
  ASSERT_EQ(link.size(), 7u);
  ASSERT_GE(user.size(), 2u);
  auto value = [](const std::multimap<std::string, std::string>& settings, const std::string& key) {
    auto found = settings.find(key);
    return found == settings.end() ? std::string("<missing>") : found->second;
  };

  EXPECT_EQ(value(unit, "ExecStart"), tree.path(dirs::kSbin, "service-manager"));
  EXPECT_EQ(value(unit, "Type"), "notify");
  EXPECT_EQ(value(unit, "ProtectSystem"), "strict");
  EXPECT_EQ(unit.count("RuntimeDirectory"), 0u);
  EXPECT_EQ(value(unit, "Requires"), "service-manager.socket");
  EXPECT_EQ(value(socketUnit, "SocketMode"), "0666");
  EXPECT_EQ(link[0], "L");
  EXPECT_EQ(link[1], ipc::kDefaultServiceManagerSocket);
  EXPECT_EQ(link[6], value(socketUnit, "ListenStream"));
  EXPECT_EQ(user[0], "u");
  EXPECT_EQ(value(unit, "User"), user[1]);
  EXPECT_EQ(value(socketUnit, "SocketUser"), user[1]);
}

// The installed manager started as the socket unit starts it, by
// systemd-socket-activate: the first client's connection starts it, it
// serves the socket it was handed, and on SIGTERM it leaves the socket to
// its holder.
TEST(SystemdUnit, InstalledManagerServesTheSocketHandedOver) {
  ASSERT_FALSE(programPath("systemd-socket-activate").empty()) << "systemd-socket-activate comes with systemd";
  InstalledTree tree;
  testsupport::TempDir run;
  const std::string socket = run.file("socket");
  std::vector<std::string> argv{programPath("systemd-socket-activate"), "--listen=" + socket};
  for (const auto& word : tree.command(dirs::kSbin, "service-manager")) argv.push_back(word);
  testsupport::ChildProcess activator(argv);
  ASSERT_TRUE(activator.waitForError("Listening on " + socket)) << activator.standardError();

  testsupport::RunResult list =
      testsupport::runToEnd(tree.command(dirs::kBin, "service", {"list"}), {{"SERVICE_MANAGER_SOCKET", socket}});
  EXPECT_EQ(list.out, "Found 0 services:\n") << list.err << activator.standardError();
  EXPECT_TRUE(activator.waitForError("listening on " + socket + " (handed over by systemd)"))
      << activator.standardError();
  activator.signal(SIGTERM);
  EXPECT_EQ(activator.wait().code, 0) << activator.standardError();
  EXPECT_EQ(access(socket.c_str(), F_OK), 0) << "the socket belongs to its holder";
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

// The package's postrm removes the link tmpfiles.d made at the default
// path on remove and purge, and only a link. It runs against a scratch
// root (DPKG_ROOT) with a PATH that holds nothing but rm, so that it cannot
// reach the machine's systemd.
TEST(SystemdUnit, PostrmRemovesOnlyTheDefaultPathLink) {
  const struct {
    const char* action;
    bool isLink;
    bool removed;
  } cases[] = {{"purge", true, true}, {"remove", true, true}, {"upgrade", true, false}, {"purge", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.isLink ? " with the link" : " with a file"));
    testsupport::TempDir root, bin;
    ASSERT_EQ(symlink("/bin/rm", bin.file("rm").c_str()), 0);
    ASSERT_EQ(mkdir(root.file("run").c_str(), 0755), 0);
    const std::string path = root.path() + ipc::kDefaultServiceManagerSocket;
    ASSERT_EQ(c.isLink ? symlink("/run/service-manager/socket", path.c_str())
                       : close(open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)),
              0);
    const testsupport::RunResult run =
        testsupport::runToEnd({"/bin/sh", testsupport::sourcePath("packaging/debian/service-manager/postrm"), c.action},
                              {{"DPKG_ROOT", root.path()}, {"PATH", bin.path()}});
    EXPECT_EQ(run.code, 0) << run.err;
    struct stat status{};
    EXPECT_EQ(lstat(path.c_str(), &status) != 0, c.removed);
  }
}

}  // namespace
}  // namespace installtest
