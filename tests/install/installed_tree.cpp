/*
 * Installs this build tree into a prefix inside a temporary directory by running cmake --install,
 * optionally for one component, and answers paths and wrapped command lines under that prefix. A
 * failed install throws with cmake's output. files() lists what the install left there. shell()
 * runs /bin/sh scripts with values passed as environment variables, and programPath() builds on
 * it.
 */
#include "installed_tree.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace installtest {

namespace fs = std::filesystem;
using testsupport::milliseconds;

// prefix_ is built from directory_, so directory_ must stay declared before prefix_ in the class.
InstalledTree::InstalledTree(const std::string& component) : prefix_(directory_.file("prefix")) {
  std::vector<std::string> argv{CMAKE_PROGRAM, "--install", BUILD_DIR, "--prefix", prefix_};
  if (!component.empty()) {
    argv.push_back("--component");
    argv.push_back(component);
  }
  testsupport::RunResult install = testsupport::runToEnd(argv, {}, milliseconds(120000));
  if (!install.exited || install.code != 0) {
    throw std::runtime_error("cmake --install failed:\n" + install.out + install.err);
  }
}

std::string InstalledTree::path(const std::string& directory, const std::string& name) const {
  return prefix_ + "/" + directory + "/" + name;
}

std::vector<std::string> InstalledTree::command(const std::string& directory, const std::string& name,
                                                const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv = testsupport::wrappedCommand(path(directory, name));
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return argv;
}

std::vector<std::string> InstalledTree::files() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(prefix_)) {
    // Real directories are skipped, so an empty directory never shows up, while a symbolic link to
    // a directory is listed like a file.
    if (!entry.is_directory() || entry.is_symlink()) {
      found.push_back(fs::relative(entry.path(), prefix_).string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> publicHeaders() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(testsupport::sourcePath("platform/include/ipc"))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

testsupport::RunResult shell(const std::string& script, const std::map<std::string, std::string>& environment,
                             milliseconds timeout) {
  return testsupport::runToEnd({"/bin/sh", "-c", script}, environment, timeout);
}

std::string programPath(const std::string& program) {
  testsupport::RunResult found = shell("command -v \"$PROGRAM\"", {{"PROGRAM", program}});
  std::string path = found.out.substr(0, found.out.find('\n'));
  // Only an absolute path counts. `command -v echo` prints the builtin's bare name "echo", which
  // has no leading slash, so the result is "".
  return found.code == 0 && path.rfind('/', 0) == 0 ? path : "";
}

}  // namespace installtest
