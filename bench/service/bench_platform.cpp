#include "bench_platform.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace servicebench {

bool BenchPlatform::start() {
  try {
    bus_ = std::make_unique<testsupport::PrivateBus>();
    if (setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1) != 0) {
      failure_ = "cannot set DBUS_SYSTEM_BUS_ADDRESS";
      return false;
    }
    platform_ = std::make_unique<testsupport::PlatformProcesses>();
    platform_->startManager();
    // "ready" once every name is registered; a loaded machine can take a
    // while to register a thousand names.
    platform_->startHost({"--extra", std::to_string(kExtraServices)},
                         std::chrono::milliseconds(20000));
  } catch (const std::runtime_error& error) {
    failure_ = error.what();
    return false;
  }
  return true;
}

void BenchPlatform::stop() {
  // The host first (the platform stops it before its manager), so that it
  // does not spend the shutdown registering again.
  platform_.reset();
  bus_.reset();
}

void BenchPlatform::abandon() const {
  if (platform_) platform_->abandon();
  if (bus_) bus_->abandon();
}

std::string BenchPlatform::program(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace servicebench
