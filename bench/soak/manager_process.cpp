#include "manager_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "UnixSocket.h"
#include "ipc/IServiceManager.h"

namespace soak {

namespace {

// As many connections as the system lets wait, as systemd's default.
constexpr int kBacklog = 4096;

}  // namespace

ManagerProcess::~ManagerProcess() {
  if (listener_ >= 0) close(listener_);
}

bool ManagerProcess::start(std::string* problem) {
  if (listener_ < 0) {
    listener_ = ipc::wire::listenOn(socket_, kBacklog);
    if (listener_ < 0 || chmod(socket_.c_str(), 0666) != 0) {
      *problem = "cannot listen on " + socket_;
      return false;
    }
  }
  // The shell puts in its own process id, which the manager keeps.
  std::vector<std::string> argv{"/bin/sh", "-c", "export LISTEN_PID=$$; exec \"$0\" \"$@\""};
  for (const auto& word : testsupport::wrappedCommand(testsupport::binaryPath("service-manager"))) {
    argv.push_back(word);
  }
  testsupport::ProcessOptions options;
  options.handedDescriptors = {listener_};
  process_ = std::make_unique<testsupport::ChildProcess>(
      argv, testsupport::Environment{{"LISTEN_FDS", "1"}}, options);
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
