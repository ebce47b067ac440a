// An installation of this build tree into a temporary prefix, made the way
// an integrator makes one (`cmake --install BUILD --prefix P`), and the
// shell commands the install tests run against it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace installtest {

// Install directories relative to the prefix, as this build names them
// (the configuration directory is relative to a prefix other than /usr).
namespace dirs {
constexpr const char* kBin = INSTALL_BINDIR;
constexpr const char* kSbin = INSTALL_SBINDIR;
constexpr const char* kLib = INSTALL_LIBDIR;
constexpr const char* kInclude = INSTALL_INCLUDEDIR;
constexpr const char* kMan = INSTALL_MANDIR;
constexpr const char* kData = INSTALL_DATADIR;
constexpr const char* kSysconf = INSTALL_SYSCONFDIR;
constexpr const char* kAgentHelpers = AGENT_HELPER_DIR;
constexpr const char* kSystemdUnits = SYSTEMD_UNIT_DIR;
constexpr const char* kSystemdConfig = SYSTEMD_CONFIG_DIR;
}  // namespace dirs

// The name the service tool is installed under (SERVICE_PROGRAM_NAME): its
// program, manual page and completion file.
constexpr const char* kServiceProgram = SERVICE_PROGRAM_NAME;

class InstalledTree {
 public:
  // Installs the default components, or only `component` when given.
  // Throws std::runtime_error with cmake's output when the install fails.
  explicit InstalledTree(const std::string& component = "");

  const std::string& prefix() const { return prefix_; }
  // PREFIX/part1/part2...
  std::string path(const std::string& directory, const std::string& name) const;
  // The command that runs the installed program PREFIX/directory/name
  // with `arguments`, under TEST_PROGRAM_WRAPPER like the built one.
  std::vector<std::string> command(const std::string& directory, const std::string& name,
                                   const std::vector<std::string>& arguments = {}) const;
  // Every file and symbolic link under the prefix, relative to it, sorted.
  std::vector<std::string> files() const;

 private:
  testsupport::TempDir directory_;
  std::string prefix_;
};

// The names of the platform's public headers, from the source tree, sorted.
std::vector<std::string> publicHeaders();

// Runs `script` with /bin/sh -c; `environment` is added to the test's own.
// Values reach the script as variables, so no quoting is needed.
testsupport::RunResult shell(const std::string& script, const std::map<std::string, std::string>& environment = {},
                             testsupport::milliseconds timeout = testsupport::milliseconds(240000));

// The path of `program` as found on PATH, or "" when it is not installed.
std::string programPath(const std::string& program);

}  // namespace installtest
