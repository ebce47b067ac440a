// What the end-to-end tests of `service` run against: a service manager
// and a sample-services host of their own on a socket in a temporary
// directory, both stopped again when the object goes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace servicetest {

class ServicePlatform {
 public:
  // Starts the manager, then the host with `hostArguments`, and waits until
  // `services` names are listed; throws when they do not come up.
  explicit ServicePlatform(const std::vector<std::string>& hostArguments = {},
                           unsigned int services = 3);
  ~ServicePlatform();
  // Runs build/bin/service against this manager. `mergeError` sends its
  // standard error into standard output, to check the order of the two.
  testsupport::RunResult run(const std::vector<std::string>& arguments,
                             bool mergeError = false) const;

 private:
  testsupport::TempDir directory_;
  std::map<std::string, std::string> environment_;
  std::unique_ptr<testsupport::ChildProcess> manager_;
  std::unique_ptr<testsupport::ChildProcess> host_;
};

// Runs build/bin/service with SERVICE_MANAGER_SOCKET set to `socket`.
testsupport::RunResult runService(const std::vector<std::string>& arguments,
                                  const std::string& socket, bool mergeError = false);

// "Result: " and the reply as Parcel::print shows a parcel of `bytes`.
std::string printedResult(const std::vector<uint8_t>& bytes);

extern const std::string kUsageText;

}  // namespace servicetest
