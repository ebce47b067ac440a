#include "manager_process.h"

#include <signal.h>

#include <algorithm>

#include "ipc/IServiceManager.h"

namespace soak {

bool ManagerProcess::start(std::string* problem) {
  process_ = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{testsupport::binaryPath("service-manager")},
      std::map<std::string, std::string>{{ipc::kServiceManagerSocketVariable, socket_}});
  pid_ = process_->pid();
  if (process_->waitForError("listening on")) return true;
  *problem = "the manager did not start: " + process_->standardError();
  return false;
}

bool ManagerProcess::stop(std::string* problem) {
  if (process_ == nullptr) return true;
  process_->signal(SIGTERM);
  const testsupport::RunResult result = process_->wait();
  pid_ = -1;
  const bool clean = result.exited && result.code == 0;
  if (!clean) {
    *problem = "the manager did not end cleanly on SIGTERM (" +
               std::string(result.exited     ? "status "
                           : result.signaled ? "signal "
                                             : "still running ") +
               std::to_string(result.code) + "): " + process_->standardError();
  }
  process_.reset();
  return clean;
}

bool ManagerProcess::restart(std::string* problem) { return stop(problem) && start(problem); }

bool awaitNames(const std::vector<std::string>& names, bool registered,
                std::chrono::milliseconds limit) {
  ipc::sp<ipc::IServiceManager> manager;
  return testsupport::eventually(
      [&] {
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
