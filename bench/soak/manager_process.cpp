/*
 * Starts, stops and restarts the service manager through the platform, which keeps the listening
 * socket, and polls the manager until a set of names is present or absent. start asks the platform
 * to hold the socket before it launches a manager. stop clears running_ and pid_ before it judges
 * the exit result, so the pid reads -1 from then on.
 */
#include "manager_process.h"

#include <algorithm>
#include <stdexcept>

#include "ipc/IServiceManager.h"

namespace soak {

namespace {

// As many connections as the system lets wait, as systemd's default.
constexpr int kBacklog = 4096;

}  // namespace

bool ManagerProcess::start(std::string* problem) {
  try {
    platform_.holdSocket(kBacklog);
    pid_ = platform_.startManager().pid();
  } catch (const std::runtime_error& error) {
    *problem = error.what();
    return false;
  }
  running_ = true;
  return true;
}

bool ManagerProcess::stop(std::string* problem) {
  // Stopping a manager that is not running succeeds and leaves *problem untouched.
  if (!running_) return true;
  running_ = false;
  const testsupport::RunResult result = platform_.stopManager();
  pid_ = -1;
  const bool clean = result.exited && result.code == 0;
  if (!clean) {
    *problem = "the manager did not end cleanly on SIGTERM (" +
               std::string(result.exited     ? "status "
                           : result.signaled ? "signal "
                                             : "still running ") +
               std::to_string(result.code) + "): " + platform_.manager().standardError();
  }
  return clean;
}

// A failed stop skips the start and leaves the stop's reason in *problem.
bool ManagerProcess::restart(std::string* problem) { return stop(problem) && start(problem); }

bool awaitNames(const std::vector<std::string>& names, bool registered,
                std::chrono::milliseconds limit) {
  ipc::sp<ipc::IServiceManager> manager;
  return testsupport::eventually(
      [&] {
        // The proxy is fetched once and kept between polls; until it is had, each poll counts as
        // not yet.
        if (manager == nullptr && ipc::defaultServiceManager(&manager) != ipc::OK) return false;
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
          ipc::sp<ipc::IBinder> binder;
          const ipc::status_t status = manager->findService(ipc::String16(name.c_str()), &binder);
          return registered ? status == ipc::OK : status == ipc::NAME_NOT_FOUND;
        });
      },
      limit);
}

}  // namespace soak
