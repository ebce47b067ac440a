#include "platform_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <stdexcept>

#include "ipc/Parcel.h"

namespace platformtest {

using testsupport::ChildProcess;

PlatformProcesses::PlatformProcesses() : socket_(directory_.file("manager.socket")) {
  setenv(ipc::kServiceManagerSocketVariable, socket_.c_str(), 1);
}

PlatformProcesses::~PlatformProcesses() {
  host_.reset();
  if (manager_) stopManager();
  unsetenv(ipc::kServiceManagerSocketVariable);
}

ChildProcess& PlatformProcesses::startManager() {
  manager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{testsupport::binaryPath("service-manager")},
      std::map<std::string, std::string>{{ipc::kServiceManagerSocketVariable, socket_}});
  if (!manager_->waitForError("listening on")) {
    throw std::runtime_error("service-manager did not start: " + manager_->standardError());
  }
  return *manager_;
}

ChildProcess& PlatformProcesses::startHost(const std::vector<std::string>& arguments,
                                           testsupport::milliseconds timeout) {
  std::vector<std::string> argv{testsupport::binaryPath("sample-services")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  host_.reset();  // a host still running would hold the same names
  host_ = std::make_unique<ChildProcess>(
      argv, std::map<std::string, std::string>{{ipc::kServiceManagerSocketVariable, socket_}});
  if (!host_->waitForError("sample-services: ready", timeout)) {
    throw std::runtime_error("sample-services did not start: " + host_->standardError());
  }
  return *host_;
}

testsupport::ExitResult PlatformProcesses::stopManager() {
  manager_->signal(SIGTERM);
  return manager_->wait();
}

CallResult call(const ipc::sp<ipc::IBinder>& object, uint32_t code, const ipc::Parcel& data,
                uint32_t flags) {
  CallResult result;
  result.status = object->sendTransaction(code, data, &result.reply, flags);
  return result;
}

std::string descriptorOf(const ipc::sp<ipc::IBinder>& object) {
  CallResult result = call(object, ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION, ipc::Parcel());
  ipc::String16 descriptor;
  if (result.status != ipc::OK || result.reply.readString16(&descriptor) != ipc::OK) {
    return "<failed>";
  }
  std::string text;
  for (size_t i = 0; i < descriptor.size(); ++i) text += static_cast<char>(descriptor[i]);
  return text;
}

std::vector<std::string> namesOf(const ipc::Vector<ipc::String16>& names) {
  std::vector<std::string> texts;
  for (const auto& name : names) {
    std::string text;
    for (size_t i = 0; i < name.size(); ++i) text += static_cast<char>(name[i]);
    texts.push_back(text);
  }
  return texts;
}

}  // namespace platformtest
