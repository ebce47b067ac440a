// What the default install and the opt-in testbed component put into a
// prefix: exactly the deliverables, nothing of the tests, stand-ins or
// the library's internals, and public headers that stand on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "installed_tree.h"

namespace installtest {
namespace {

std::string join(const std::string& directory, const std::string& name) { return directory + "/" + name; }

TEST(InstallLayout, DefaultInstallHoldsExactlyTheDeliverables) {
  InstalledTree tree;
  const std::string cmakeDir = join(dirs::kLib, "cmake/DeviceIpc");
  std::vector<std::string> expected{
      join(dirs::kBin, "agent"),
      join(dirs::kBin, kServiceProgram),
      join(dirs::kSbin, "service-manager"),
      join(dirs::kLib, "libipc.a"),
      join(cmakeDir, "DeviceIpcConfig.cmake"),
      join(cmakeDir, "DeviceIpcConfigVersion.cmake"),
      join(cmakeDir, "DeviceIpcTargets.cmake"),
      join(cmakeDir, std::string("DeviceIpcTargets-") + BUILD_CONFIG + ".cmake"),
      join(dirs::kLib, "pkgconfig/device-ipc.pc"),
      join(dirs::kMan, "man1/agent.1"),
      join(dirs::kMan, std::string("man1/") + kServiceProgram + ".1"),
      join(dirs::kMan, "man8/service-manager.8"),
      join(dirs::kSystemdUnits, "service-manager.service"),
      join(dirs::kSystemdUnits, "service-manager.socket"),
      join(dirs::kSystemdUnits, "pairing-agent.service"),
      join(dirs::kAgentHelpers, "pairing-agent-start"),
      join(dirs::kSysconf, "default/pairing-agent"),
      join(dirs::kData, "bash-completion/completions/agent"),
      join(dirs::kData, std::string("bash-completion/completions/") + kServiceProgram),
      join(dirs::kSystemdConfig, "sysusers.d/service-manager.conf"),
      join(dirs::kSystemdConfig, "tmpfiles.d/service-manager.conf"),
      join(dirs::kSystemdConfig, "sysusers.d/pairing-agent.conf"),
  };
  for (const auto& header : publicHeaders()) expected.push_back(join(dirs::kInclude, "ipc/" + header));
  std::sort(expected.begin(), expected.end());

  EXPECT_EQ(tree.files(), expected);
}

TEST(InstallLayout, TestbedComponentBringsTheStandInsAndTheirBusPolicy) {
  InstalledTree tree("testbed");
  std::vector<std::string> expected{
      join(dirs::kBin, "sample-services"),
      join(dirs::kBin, "tarrim-simulator"),
      join(dirs::kData, "dbus-1/system.d/org.tarrim.conf"),
  };
  std::sort(expected.begin(), expected.end());

  EXPECT_EQ(tree.files(), expected);
  EXPECT_EQ(testsupport::readFile(tree.path(dirs::kData, "dbus-1/system.d/org.tarrim.conf")),
            testsupport::readFile(testsupport::sourcePath("packaging/dbus-1/org.tarrim.conf")));
}

// Each header compiled alone, with nothing but the installed include
// directory: a public header that needs an internal one, or another header
// included before it, fails here.
TEST(InstallLayout, PublicHeadersCompileWithTheInstalledIncludeDirectoryAlone) {
  InstalledTree tree;
  testsupport::TempDir sources;
  std::string files;
  for (const auto& header : publicHeaders()) {
    const std::string source = sources.file(header + ".cpp");
    std::ofstream(source) << "#include \"ipc/" << header << "\"\n";
    files += " '" + source + "'";
  }
  testsupport::RunResult compile =
      shell("\"$CXX\" -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I\"$INCLUDE\"" + files,
            {{"CXX", CXX_COMPILER}, {"INCLUDE", join(tree.prefix(), dirs::kInclude)}});

  EXPECT_EQ(compile.code, 0) << compile.err;
}

}  // namespace
}  // namespace installtest
