// A service written outside the project (hello/) is built against an
// installed prefix alone -- once through the CMake package, once through
// pkg-config -- and then served by the installed service-manager and
// reached with the installed `service`.
#include <gtest/gtest.h>
#include <signal.h>

#include "installed_tree.h"

namespace installtest {
namespace {

using testsupport::ChildProcess;
using testsupport::RunResult;

// Warnings in our headers would break a third party's strict build.
const std::string kStrictFlags = std::string("-Wall -Wextra -Werror ") + THIRD_PARTY_FLAGS;

class ThirdPartyService : public testing::Test {
 protected:
  std::string source(const std::string& name) const { return testsupport::sourcePath("tests/install/hello/" + name); }

  // Configures hello/ asking for DeviceIpc `version`; builds it when
  // `build` is set. Returns the failing step's output, or "" on success.
  // A cross build hands its toolchain file on, as a third party building
  // for the same device would use it.
  RunResult cmake(const std::string& version, bool build) const {
    std::vector<std::string> argv{CMAKE_PROGRAM,
                                  "-S",
                                  source(""),
                                  "-B",
                                  work_.file("cmake-build"),
                                  "-DCMAKE_PREFIX_PATH=" + tree_.prefix(),
                                  "-DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON",
                                  "-DCMAKE_CXX_COMPILER=" + std::string(CXX_COMPILER),
                                  "-DCMAKE_CXX_FLAGS=" + kStrictFlags,
                                  "-DDEVICE_IPC_VERSION=" + version};
    if (*TOOLCHAIN_FILE) argv.push_back("-DCMAKE_TOOLCHAIN_FILE=" + std::string(TOOLCHAIN_FILE));
    RunResult configure = testsupport::runToEnd(argv, {}, testsupport::milliseconds(240000));
    if (!build || configure.code != 0) return configure;
    return testsupport::runToEnd({CMAKE_PROGRAM, "--build", work_.file("cmake-build")}, {},
                                 testsupport::milliseconds(240000));
  }

  // Builds hello-service with one compiler call whose flags come from the
  // installed device-ipc.pc and nothing else.
  RunResult pkgConfigBuild() const {
    return shell(
        "set -e\n"
        "flags=$(\"$PKG_CONFIG\" --cflags --libs device-ipc)\n"
        "\"$CXX\" -std=c++17 $STRICT \"$SOURCE\" -o \"$OUTPUT\" $flags\n",
        {{"PKG_CONFIG", PKG_CONFIG_PROGRAM},
         {"PKG_CONFIG_PATH", tree_.path(dirs::kLib, "pkgconfig")},
         {"CXX", CXX_COMPILER},
         {"STRICT", kStrictFlags},
         {"SOURCE", source("hello_service.cpp")},
         {"OUTPUT", work_.file("hello-service")}});
  }

  RunResult service(const std::vector<std::string>& arguments) const {
    return testsupport::runToEnd(tree_.command(dirs::kBin, kServiceProgram, arguments), environment());
  }

  std::map<std::string, std::string> environment() const {
    return {{"SERVICE_MANAGER_SOCKET", work_.file("manager.socket")}};
  }

  // Runs `program` under the installed manager and talks to it with the
  // installed tool, until it stops on SIGTERM.
  void expectServed(const std::string& program) const {
    ChildProcess manager(tree_.command(dirs::kSbin, "service-manager"), environment());
    ASSERT_TRUE(manager.waitForError("listening on")) << manager.standardError();
    // Built for the target, like the installed programs.
    ChildProcess hello(testsupport::wrappedCommand(program), environment());
    ASSERT_TRUE(testsupport::eventually([&] { return service({"check", "hello"}).out == "Service hello: found\n"; }))
        << hello.standardError() << manager.standardError();

    EXPECT_EQ(service({"list"}).out, "Found 1 services:\n0\thello: [example.IHello]\n");
    RunResult call = service({"call", "hello", "1", "s16", "world"});
    EXPECT_EQ(call.code, 0) << call.err;
    EXPECT_EQ(call.out,
              "Result: Parcel(32 bytes)\n"
              "  00000000  0c 00 00 00 68 00 65 00  6c 00 6c 00 6f 00 2c 00  |....h.e.l.l.o.,.|\n"
              "  00000010  20 00 77 00 6f 00 72 00  6c 00 64 00 00 00 00 00  | .w.o.r.l.d.....|\n");

    hello.signal(SIGTERM);
    testsupport::RunResult end = hello.wait();
    EXPECT_TRUE(end.exited && end.code == 0) << hello.standardError();
    EXPECT_EQ(service({"check", "hello"}).out, "Service hello: not found\n");
  }

  InstalledTree tree_;
  testsupport::TempDir work_;
};

TEST_F(ThirdPartyService, BuildsWithTheCMakePackageAndServes) {
  RunResult build = cmake("1.0", true);
  ASSERT_EQ(build.code, 0) << build.out << build.err;
  expectServed(work_.file("cmake-build/hello-service"));
}

TEST_F(ThirdPartyService, BuildsWithPkgConfigAloneAndServes) {
  RunResult version =
      shell("\"$PKG_CONFIG\" --modversion device-ipc",
            {{"PKG_CONFIG", PKG_CONFIG_PROGRAM}, {"PKG_CONFIG_PATH", tree_.path(dirs::kLib, "pkgconfig")}});
  EXPECT_EQ(version.out, std::string(PROJECT_VERSION_TEXT) + "\n") << version.err;

  RunResult build = pkgConfigBuild();
  ASSERT_EQ(build.code, 0) << build.out << build.err;
  expectServed(work_.file("hello-service"));
}

// The package promises compatibility within one major version only.
TEST_F(ThirdPartyService, CMakePackageRefusesAnotherMajorVersion) {
  RunResult configure = cmake("2.0", false);
  EXPECT_NE(configure.code, 0);
  // Found, and turned down for its version.
  EXPECT_NE(configure.err.find("DeviceIpcConfig.cmake, version: " + std::string(PROJECT_VERSION_TEXT)),
            std::string::npos)
      << configure.err;
}

}  // namespace
}  // namespace installtest
