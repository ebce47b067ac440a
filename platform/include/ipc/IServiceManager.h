// The service manager: the directory that maps names to objects.
//
// Clients and service hosts find the manager through the Unix socket named
// by the environment variable SERVICE_MANAGER_SOCKET, or at
// kDefaultServiceManagerSocket when it is unset.
#pragma once

#include "ipc/IBinder.h"
#include "ipc/RefBase.h"
#include "ipc/String16.h"
#include "ipc/Vector.h"

namespace ipc {

constexpr const char* kServiceManagerSocketVariable = "SERVICE_MANAGER_SOCKET";
constexpr const char* kDefaultServiceManagerSocket = "/run/service-manager.socket";

// The socket path in force: the variable's value, or the default.
const char* serviceManagerSocketPath();

class IServiceManager : public RefBase {
 public:
  // The object registered under `name`, or null when there is none. Does
  // not wait for a name to appear.
  virtual sp<IBinder> findService(const String16& name) = 0;
  // Every registered name, sorted by name (by UTF-16 unit values).
  virtual Vector<String16> enumerateServices() = 0;
};

// A connection to the service manager, or null when none can be reached.
sp<IServiceManager> defaultServiceManager();

}  // namespace ipc
