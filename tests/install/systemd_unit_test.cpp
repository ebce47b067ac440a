// The systemd units as installed, with their sysusers.d and tmpfiles.d
// entries: the service manager's service and socket, and the pairing
// agent's service. systemd accepts the units and rates both services'
// sandboxes safe; the files and the library agree on the socket and
// users; the installed manager serves a socket handed over the way the
// socket unit hands it over; the manager package's postrm removes the
// tmpfiles link; the agent's start script turns its settings into the
// agent's command line; the agent package's maintainer scripts never
// enable the unit on their own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "installed_tree.h"
#include "ipc/IServiceManager.h"
#include "private_bus.h"

namespace installtest {
namespace {

std::string unitPath(const InstalledTree& tree) { return tree.path(dirs::kSystemdUnits, "service-manager.service"); }
std::string socketUnitPath(const InstalledTree& tree) {
  return tree.path(dirs::kSystemdUnits, "service-manager.socket");
}
std::string agentUnitPath(const InstalledTree& tree) { return tree.path(dirs::kSystemdUnits, "pairing-agent.service"); }

#define REQUIRE_SYSTEMD_ANALYZE()                                                    \
  if (programPath("systemd-analyze").empty()) {                                      \
    GTEST_SKIP() << "systemd-analyze is not installed; the unit cannot be verified"; \
  }

// Warnings (an unknown or misspelt key, a missing program, a
// Documentation= page that `man` cannot find) all count as failures.
TEST(SystemdUnit, VerifiesWithoutWarnings) {
  REQUIRE_SYSTEMD_ANALYZE();
  InstalledTree tree;
  testsupport::RunResult verify = testsupport::runToEnd(
      {programPath("systemd-analyze"), "verify", unitPath(tree), socketUnitPath(tree), agentUnitPath(tree)},
      {{"MANPATH", tree.prefix() + "/" + dirs::kMan}});
  EXPECT_EQ(verify.code, 0) << verify.err;
  EXPECT_EQ(verify.err, "");
}

// systemd rates exposure from 0 (sandboxed) to 10, "safe" up to 2. The
// manager needs a socket and nothing else, the agent the bus's socket and
// nothing else; each is rated 0.4, and at most 1.0 is accepted, which
// dropping the system-call filter or the empty capability set alone
// already exceeds.
TEST(SystemdUnit, SandboxIsRatedSafe) {
  REQUIRE_SYSTEMD_ANALYZE();
  InstalledTree tree;
  for (const std::string& unit : {unitPath(tree), agentUnitPath(tree)}) {
    SCOPED_TRACE(unit);
    testsupport::RunResult rating =
        testsupport::runToEnd({programPath("systemd-analyze"), "security", "--offline=true", "--threshold=10", unit});
    if (rating.err.find("unrecognized option") != std::string::npos) GTEST_SKIP() << "no offline security rating";
    EXPECT_EQ(rating.code, 0) << rating.out << rating.err;
  }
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
      testsupport::runToEnd(tree.command(dirs::kBin, kServiceProgram, {"list"}), {{"SERVICE_MANAGER_SOCKET", socket}});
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

  testsupport::RunResult list = testsupport::runToEnd(tree.command(dirs::kBin, kServiceProgram, {"list"}),
                                                      {{"SERVICE_MANAGER_SOCKET", run.file("link")}});
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_EQ(list.out, "Found 0 services:\n");
}

// Where the agent's unit looks for its program, its settings and its user,
// the installed tree has them: the settings file readable by root alone
// (it holds the passkey), the user the one sysusers creates. The unit
// restarts on every ending, since agent ends with status 0 when the daemon
// leaves, and never stops retrying.
TEST(SystemdUnit, AgentUnitNamesTheInstalledStartScriptSettingsAndUser) {
  InstalledTree tree;
  const auto unit = settings(testsupport::readFile(agentUnitPath(tree)));
  const auto user = firstEntry(testsupport::readFile(tree.path(dirs::kSystemdConfig, "sysusers.d/pairing-agent.conf")));
  ASSERT_GE(user.size(), 2u);
  auto value = [&](const std::string& key) {
    auto found = unit.find(key);
    return found == unit.end() ? std::string("<missing>") : found->second;
  };
  const std::string settingsFile = tree.path(dirs::kSysconf, "default/pairing-agent");
  struct stat status{};
  ASSERT_EQ(stat(settingsFile.c_str(), &status), 0) << settingsFile;

  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(value("EnvironmentFile"), "-" + settingsFile);
  EXPECT_EQ(value("ExecStart"),
            tree.path(dirs::kAgentHelpers, "pairing-agent-start") + " " + tree.path(dirs::kBin, "agent"));
  EXPECT_EQ(user[0], "u");
  EXPECT_EQ(value("User"), user[1]);
  EXPECT_EQ(value("Restart"), "always");
  EXPECT_EQ(value("StartLimitIntervalSec"), "0");
  EXPECT_EQ(value("StandardInput"), "null");
  EXPECT_EQ(value("WantedBy"), "multi-user.target");
}

// The installed start script, given the settings as the unit's
// EnvironmentFile= gives them, runs the installed agent against the daemon
// simulator on a private bus: options only for the settings that are set,
// a passkey beginning with "-" still the passkey, last on the command
// line, the script's own process become the agent (so systemd's stop
// signal reaches it, and it unregisters). Without a passkey it says why in
// one line and ends with the status the unit does not restart on, without
// running the agent.
TEST(SystemdUnit, AgentStartScriptTurnsTheSettingsIntoTheCommandLine) {
  InstalledTree tree;
  const std::string device = "/org/tarrim/hci0/dev_00_11_22_33_44_55";
  const auto unit = settings(testsupport::readFile(agentUnitPath(tree)));
  ASSERT_EQ(unit.count("RestartPreventExitStatus"), 1u);
  const std::string notConfigured = unit.find("RestartPreventExitStatus")->second;
  struct Case {
    std::string passkey, adapter, capability;
    std::string announcement;  // the simulator's trace up to the request it answered
  } const cases[] = {
      {"123456", "", "", "DefaultAdapter -> /org/tarrim/hci0\nRegisterAgent PATH \"DisplayYesNo\" -> ok\n"},
      {"0000", "hci0", "KeyboardOnly",
       "FindAdapter \"hci0\" -> /org/tarrim/hci0\nRegisterAgent PATH \"KeyboardOnly\" -> ok\n"},
      {"-42", "", "NoInputNoOutput",
       "DefaultAdapter -> /org/tarrim/hci0\nRegisterAgent PATH \"NoInputNoOutput\" -> ok\n"},
      {"--help me", "", "", "DefaultAdapter -> /org/tarrim/hci0\nRegisterAgent PATH \"DisplayYesNo\" -> ok\n"},
      {"", "hci0", "KeyboardOnly", ""},
  };
  std::vector<std::string> argv{tree.path(dirs::kAgentHelpers, "pairing-agent-start")};
  for (const auto& word : tree.command(dirs::kBin, "agent")) argv.push_back(word);
  for (const Case& c : cases) {
    SCOPED_TRACE("PASSKEY=" + c.passkey + " ADAPTER=" + c.adapter + " CAPABILITY=" + c.capability);
    testsupport::PrivateBus bus;
    testsupport::ChildProcess simulator({testsupport::binaryPath("tarrim-simulator"), "--step", "RequestPinCode"},
                                        bus.environment());
    ASSERT_TRUE(simulator.waitForOutput("ready:")) << simulator.standardError();
    testsupport::Environment environment = bus.environment();
    environment.insert({{"PASSKEY", c.passkey}, {"ADAPTER", c.adapter}, {"CAPABILITY", c.capability}});
    testsupport::ChildProcess agent(argv, environment);

    if (c.passkey.empty()) {
      testsupport::RunResult run = agent.wait();
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(std::to_string(run.code), notConfigured);
      EXPECT_EQ(run.err, "pairing-agent: no PASSKEY in " + tree.path(dirs::kSysconf, "default/pairing-agent") +
                             "; not started\n");
      EXPECT_EQ(run.out, "");
    } else {
      const std::string path = "/org/tarrim/agent_" + std::to_string(agent.pid());
      std::string expected = c.announcement;
      expected.replace(expected.find("PATH"), 4, path);
      expected += "RequestPinCode " + device + " -> \"" + c.passkey + "\"\n";
      ASSERT_TRUE(simulator.waitForOutput("script done\n")) << simulator.standardOutput() << agent.standardError();
      EXPECT_NE(simulator.standardOutput().find(expected), std::string::npos) << simulator.standardOutput();
      // The passkey is the last argument, after "--", where the process list shows it.
      const std::string commandLine = testsupport::readFile("/proc/" + std::to_string(agent.pid()) + "/cmdline");
      const std::string tail = std::string("\0--\0", 4) + c.passkey + std::string("\0", 1);
      EXPECT_EQ(commandLine.substr(commandLine.size() - std::min(commandLine.size(), tail.size())), tail);
      agent.signal(SIGTERM);
      testsupport::RunResult run = agent.wait();
      EXPECT_TRUE(run.exited && run.code == 0) << run.code << run.err;
      EXPECT_NE(simulator.standardOutput().find("UnregisterAgent " + path + " -> ok\n"), std::string::npos)
          << simulator.standardOutput();
    }
    simulator.stop();
  }
}

// The agent package's maintainer scripts from the source tree, with every
// systemd tool they call replaced by a stub that logs its arguments (and
// answers deb-systemd-helper's questions from STATE): the user is always
// created, the unit is enabled only when it was enabled before, and purge
// forgets it. (What they do with a running systemd, reload and
// try-restart, needs a booted system.)
TEST(SystemdUnit, AgentMaintainerScriptsNeverEnableTheUnitByThemselves) {
  testsupport::TempDir stubs;
  const std::string stub = stubs.file("stub");
  std::ofstream(stub) << "#!/bin/sh\n"
                         "echo \"${0##*/} $*\" >>\"$LOG\"\n"
                         "case \"$1 $2\" in\n"
                         "  'debian-installed '*) [ \"$STATE\" != new ] ;;\n"
                         "  '--quiet was-enabled') [ \"$STATE\" = enabled ] ;;\n"
                         "esac\n";
  ASSERT_EQ(chmod(stub.c_str(), 0755), 0);
  for (const char* tool : {"deb-systemd-helper", "deb-systemd-invoke", "systemctl", "systemd-sysusers"}) {
    ASSERT_EQ(symlink(stub.c_str(), stubs.file(tool).c_str()), 0);
  }
  const std::string unit = "pairing-agent.service";
  struct Case {
    std::string script, arguments, state;
    std::vector<std::string> calls, notCalls;
  } const cases[] = {
      {"postinst",
       "configure",
       "new",
       {"systemd-sysusers pairing-agent.conf", "update-state " + unit},
       {"enable", "start"}},
      {"postinst", "configure 1.0.0", "disabled", {"systemd-sysusers pairing-agent.conf"}, {"enable", "start"}},
      {"postinst", "configure 1.0.0", "enabled", {"deb-systemd-helper enable " + unit}, {"start"}},
      {"postrm", "remove", "enabled", {"deb-systemd-helper mask " + unit}, {"purge"}},
      {"postrm", "purge", "enabled", {"deb-systemd-helper purge " + unit, "deb-systemd-helper unmask " + unit}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script + " " + c.arguments + " (" + c.state + ")");
    const std::string log = stubs.file(c.script + "-" + c.state + ".log");
    testsupport::RunResult run =
        shell("\"$SCRIPT\" $ARGUMENTS", {{"SCRIPT", testsupport::sourcePath("packaging/debian/agent/" + c.script)},
                                         {"ARGUMENTS", c.arguments},
                                         {"STATE", c.state},
                                         {"LOG", log},
                                         {"PATH", stubs.path() + ":/usr/sbin:/usr/bin:/sbin:/bin"}});
    EXPECT_EQ(run.code, 0) << run.err;
    const std::string calls = testsupport::readFile(log);
    for (const auto& call : c.calls) EXPECT_NE(calls.find(call + "\n"), std::string::npos) << call << "\n" << calls;
    for (const auto& word : c.notCalls) EXPECT_EQ(calls.find(" " + word), std::string::npos) << word << "\n" << calls;
  }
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
