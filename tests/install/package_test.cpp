// The Debian packages of this build tree (packaging/DebianPackages.cmake),
// made by cpack as scripts/package makes them and unpacked with
// `dpkg-deb -x` into a scratch root, as an image builder would: each
// package holds its component, its documents and its control fields;
// lintian finds no error; the unpacked programs work from the root.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "installed_tree.h"

namespace installtest {
namespace {

using testsupport::RunResult;

struct Package {
  std::string name;
  std::vector<std::string> files;           // besides its copyright file and changelog
  std::vector<std::string> controlMembers;  // besides control and md5sums
  std::vector<std::string> dependsOn;       // names Depends must include
  std::vector<std::string> notDependsOn;    // and must not
  std::string suggests;
};

// PATH under the packages' prefix /usr.
std::string usr(const std::string& directory, const std::string& name) { return "usr/" + directory + "/" + name; }

// The prefix /usr keeps its configuration in /etc.
const std::string kAgentSettings = std::string(dirs::kSysconf) + "/default/pairing-agent";

std::vector<Package> expectedPackages() {
  // The installed programs carry their own C++ runtime (StaticCxxRuntime.cmake).
  const std::vector<std::string> noCxxRuntime =
      STATIC_CXX_RUNTIME ? std::vector<std::string>{"libstdc++6"} : std::vector<std::string>{};
  const std::string cmakeDir = usr(dirs::kLib, "cmake/DeviceIpc/");
  Package development{
      "libdeviceipc-dev",
      {usr(dirs::kLib, "libipc.a"), cmakeDir + "DeviceIpcConfig.cmake", cmakeDir + "DeviceIpcConfigVersion.cmake",
       cmakeDir + "DeviceIpcTargets.cmake", cmakeDir + "DeviceIpcTargets-" + BUILD_CONFIG + ".cmake",
       usr(dirs::kLib, "pkgconfig/device-ipc.pc")},
      {},
      {"libstdc++-dev"},
      {},
      ""};
  for (const auto& header : publicHeaders()) development.files.push_back(usr(dirs::kInclude, "ipc/" + header));
  return {
      {"agent",
       {usr(dirs::kBin, "agent"), usr(dirs::kMan, "man1/agent.1.gz"),
        usr(dirs::kData, "bash-completion/completions/agent"), usr(dirs::kSystemdUnits, "pairing-agent.service"),
        usr(dirs::kAgentHelpers, "pairing-agent-start"), usr(dirs::kSystemdConfig, "sysusers.d/pairing-agent.conf"),
        kAgentSettings},
       {"conffiles", "postinst", "postrm", "prerm"},
       {"libc6", "libdbus-1-3"},
       {},
       "bash-completion"},
      {"service",
       {usr(dirs::kBin, kServiceProgram), usr(dirs::kMan, std::string("man1/") + kServiceProgram + ".1.gz"),
        usr(dirs::kData, std::string("bash-completion/completions/") + kServiceProgram)},
       {},
       {"libc6"},
       noCxxRuntime,
       "bash-completion"},
      {"service-manager",
       {usr(dirs::kSbin, "service-manager"), usr(dirs::kMan, "man8/service-manager.8.gz"),
        usr(dirs::kSystemdUnits, "service-manager.service"), usr(dirs::kSystemdUnits, "service-manager.socket"),
        usr(dirs::kSystemdConfig, "sysusers.d/service-manager.conf"),
        usr(dirs::kSystemdConfig, "tmpfiles.d/service-manager.conf")},
       {"postinst", "postrm", "prerm"},
       {"libc6"},
       noCxxRuntime,
       ""},
      development,
      {"device-tools-testbed",
       {usr(dirs::kBin, "sample-services"), usr(dirs::kBin, "tarrim-simulator"),
        usr(dirs::kData, "dbus-1/system.d/org.tarrim.conf")},
       {},
       {"libdbus-1-3"},
       {},
       "dbus"},
  };
}

std::string lines(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string text;
  for (const auto& item : items) text += item + "\n";
  return text;
}

// The Depends field's package names, without versions or alternatives' bars.
std::vector<std::string> dependedOn(const std::string& depends) {
  std::vector<std::string> names;
  std::string name;
  bool inVersion = false;
  for (char c : depends + ",") {
    if (c == '(') inVersion = true;
    if (c == ')') inVersion = false;
    if (inVersion || c == ' ' || c == '(' || c == ')') continue;
    if (c == ',' || c == '|') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

#if DEBIAN_BUILD_FLAGS
// The programs a package ships are built as Debian builds its own, with
// every hardening feature (cmake/DebianBuildFlags.cmake), read off the
// ELF files themselves: position-independent, relocations read-only after
// start-up (RELRO with BIND_NOW), stack canaries, and the C library's
// checked functions.
void expectHardened(const std::string& root) {
  for (const std::string& program :
       {usr(dirs::kBin, "agent"), usr(dirs::kBin, kServiceProgram), usr(dirs::kSbin, "service-manager")}) {
    SCOPED_TRACE(program);
    RunResult elf =
        testsupport::runToEnd({programPath("readelf"), "-W", "-h", "-l", "-d", "--dyn-syms", root + "/" + program});
    ASSERT_EQ(elf.code, 0) << elf.err;
    const auto has = [&](const char* pattern) { return std::regex_search(elf.out, std::regex(pattern)); };
    EXPECT_TRUE(has(R"(Type: +DYN)") && has(R"(\(FLAGS_1\) +Flags:.* PIE)")) << "not a position-independent executable";
    EXPECT_TRUE(has(R"(\bGNU_RELRO\b)")) << "no RELRO segment";
    EXPECT_TRUE(has(R"(\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.*\bNOW\b)")) << "relocations resolved lazily";
    EXPECT_TRUE(has(R"( UND __stack_chk_fail\b)")) << "no stack protector";
    EXPECT_TRUE(has(R"( UND __[a-z_]+_chk\b)")) << "no fortified C library function";
  }
}
#endif

// The packages are built once for the suite (cpack keeps both CPUs busy
// for half a minute).
class DebianPackages : public testing::Test {
 protected:
  // cpack for this tree's architecture; dpkg-shlibdeps of a cross build
  // reads the target's libraries by DEB_HOST_ARCH.
  static void SetUpTestSuite() {
    work_ = new testsupport::TempDir;
    packed_ = testsupport::runToEnd(
        {CPACK_PROGRAM, "--config", std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B", work_->file("packages")},
        {{"DEB_HOST_ARCH", DEBIAN_ARCHITECTURE}}, testsupport::milliseconds(240000));
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(packed_.code, 0) << packed_.out << packed_.err; }

  static std::string deb(const std::string& package) {
    return work_->file("packages/" + package + "_" + PROJECT_VERSION_TEXT + "_" + DEBIAN_ARCHITECTURE + ".deb");
  }

  static std::string field(const std::string& package, const std::string& name) {
    RunResult shown = testsupport::runToEnd({"/usr/bin/dpkg-deb", "-f", deb(package), name});
    return shown.out.substr(0, shown.out.find('\n'));
  }

  // Every package unpacked into one scratch root, as an image builder
  // would; its path.
  static std::string unpackedRoot() {
    const std::string root = work_->file("root");
    for (const Package& package : expectedPackages()) {
      RunResult unpacked = testsupport::runToEnd({"/usr/bin/dpkg-deb", "-x", deb(package.name), root});
      EXPECT_EQ(unpacked.code, 0) << unpacked.err;
    }
    return root;
  }

  static testsupport::TempDir* work_;
  static RunResult packed_;
};
testsupport::TempDir* DebianPackages::work_ = nullptr;
RunResult DebianPackages::packed_;

TEST_F(DebianPackages, EachHoldsItsComponentAndControlFieldsAndLintianFindsNoError) {
  std::vector<std::string> all;
  for (const Package& package : expectedPackages()) {
    SCOPED_TRACE(package.name);
    all.push_back(deb(package.name));
    EXPECT_EQ(field(package.name, "Version"), PROJECT_VERSION_TEXT);
    EXPECT_EQ(field(package.name, "Architecture"), DEBIAN_ARCHITECTURE);
    EXPECT_EQ(field(package.name, "Suggests"), package.suggests);

    std::vector<std::string> files = package.files;
    files.push_back("usr/share/doc/" + package.name + "/copyright");
    files.push_back("usr/share/doc/" + package.name + "/changelog.gz");
    RunResult contents = shell("dpkg-deb -c \"$DEB\" | awk '$1 !~ /^d/ { sub(/^\\.\\//, \"\", $6); print $6 }' | sort",
                               {{"DEB", deb(package.name)}});
    EXPECT_EQ(contents.out, lines(files)) << contents.err;

    RunResult control = shell("dpkg-deb --ctrl-tarfile \"$DEB\" | tar -t | sed -n 's|^\\./\\(.\\)|\\1|p' | sort",
                              {{"DEB", deb(package.name)}});
    std::vector<std::string> members = package.controlMembers;
    members.insert(members.end(), {"control", "md5sums"});
    EXPECT_EQ(control.out, lines(members));

    const std::vector<std::string> depends = dependedOn(field(package.name, "Depends"));
    for (const auto& name : package.dependsOn) {
      EXPECT_NE(std::find(depends.begin(), depends.end(), name), depends.end()) << name;
    }
    for (const auto& name : package.notDependsOn) {
      EXPECT_EQ(std::find(depends.begin(), depends.end(), name), depends.end()) << name;
    }
  }

  // The agent's settings hold the passkey: root's alone, and the
  // administrator's (a conffile), in the /etc the unit reads.
  RunResult settings = shell("dpkg-deb -c \"$DEB\" | awk '$6 == \"./'\"$FILE\"'\" { print $1, $2 }'",
                             {{"DEB", deb("agent")}, {"FILE", kAgentSettings}});
  EXPECT_EQ(settings.out, "-rw------- root/root\n") << settings.err;
  RunResult conffiles = shell("dpkg-deb -I \"$DEB\" conffiles", {{"DEB", deb("agent")}});
  EXPECT_EQ(conffiles.out, "/" + kAgentSettings + "\n") << conffiles.err;

  ASSERT_FALSE(programPath("lintian").empty()) << "lintian is needed (scripts/setup package installs it)";
  std::vector<std::string> lintian{programPath("lintian"), "--fail-on", "error"};
  lintian.insert(lintian.end(), all.begin(), all.end());
  RunResult lint = testsupport::runToEnd(lintian, {}, testsupport::milliseconds(240000));
  EXPECT_EQ(lint.code, 0) << lint.out << lint.err;
}

// service-manager and sample-services from the root serve `service` from
// the root; the changelog names the packaged version; a tree built with
// Debian's flags ships hardened programs.
TEST_F(DebianPackages, UnpackedProgramsWorkFromTheRoot) {
  const std::string root = unpackedRoot();
#if DEBIAN_BUILD_FLAGS
  expectHardened(root);
#endif
  auto command = [&](const std::string& path, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = testsupport::wrappedCommand(root + "/" + path);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  };
  const std::map<std::string, std::string> environment{{"SERVICE_MANAGER_SOCKET", work_->file("manager.socket")}};

  testsupport::ChildProcess manager(command(usr(dirs::kSbin, "service-manager")), environment);
  ASSERT_TRUE(manager.waitForError("listening on")) << manager.standardError();
  testsupport::ChildProcess host(command(usr(dirs::kBin, "sample-services")), environment);
  ASSERT_TRUE(host.waitForError("sample-services: ready")) << host.standardError();

  RunResult list = testsupport::runToEnd(command(usr(dirs::kBin, kServiceProgram), {"list"}), environment);
  EXPECT_EQ(list.out, "Found 3 services:\n0\tcalc: [demo.ICalculator]\n1\techo: [demo.IEcho]\n2\tmute: []\n")
      << list.err;
  RunResult call = testsupport::runToEnd(
      command(usr(dirs::kBin, kServiceProgram), {"call", "calc", "1", "i32", "20", "i32", "22"}), environment);
  EXPECT_EQ(call.out,
            "Result: Parcel(4 bytes)\n"
            "  00000000  2a 00 00 00                                       |*...|\n")
      << call.err;
  RunResult help = testsupport::runToEnd(command(usr(dirs::kBin, "agent"), {"--help"}));
  EXPECT_EQ(help.code, 0) << help.err;
  const std::string unit = testsupport::readFile(root + "/" + usr(dirs::kSystemdUnits, "pairing-agent.service"));
  EXPECT_NE(unit.find("\nEnvironmentFile=-/" + kAgentSettings + "\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nExecStart=/" + usr(dirs::kAgentHelpers, "pairing-agent-start") + " /" +
                      usr(dirs::kBin, "agent") + "\n"),
            std::string::npos)
      << unit;

  RunResult changelog = shell("gzip -dc \"$FILE\" | head -n 1", {{"FILE", root + "/usr/share/doc/agent/changelog.gz"}});
  EXPECT_EQ(changelog.out.rfind(std::string("device-tools (") + PROJECT_VERSION_TEXT + ") ", 0), 0u) << changelog.out;
}

}  // namespace
}  // namespace installtest
