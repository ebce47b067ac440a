// The service manager: the directory that maps names to objects.
//
// Clients and service hosts find the manager through the Unix socket named
// by the environment variable SERVICE_MANAGER_SOCKET, or at
// kDefaultServiceManagerSocket when it is unset.
#pragma once

#include "ipc/IBinder.h"
#include "ipc/RefBase.h"
#include "ipc/Status.h"
#include "ipc/String16.h"
#include "ipc/Vector.h"

namespace ipc {

constexpr const char* kServiceManagerSocketVariable = "SERVICE_MANAGER_SOCKET";
constexpr const char* kDefaultServiceManagerSocket = "/run/service-manager.socket";

// The socket path in force: the variable's value, or the default.
const char* serviceManagerSocketPath();

class IServiceManager : public RefBase {
 public:
  // The object registered under `name` in *binder, and OK; or, with
  // *binder null: NAME_NOT_FOUND when no object is registered under that
  // name (names that break the naming rules never are), NO_SERVICE_MANAGER
  // when the manager cannot be reached, TIMED_OUT when it does not answer
  // within replyTimeout() (ipc/ReplyTimeout.h; 10 s by default), or
  // another failure status. Does not wait for a name to
  // appear.
  [[nodiscard]] virtual status_t findService(const String16& name, sp<IBinder>* binder) = 0;
  // Every registered name, sorted by name (by UTF-16 unit values), in
  // *names, and OK; or the failure status, with *names holding the names
  // received before it. One listing waits at most replyTimeout() in all.
  [[nodiscard]] virtual status_t enumerateServices(Vector<String16>* names) = 0;

  // The same without the status: null for any failure.
  sp<IBinder> findService(const String16& name) {
    sp<IBinder> binder;
    (void)findService(name, &binder);  // a failure leaves it null, as promised
    return binder;
  }
  // The same without the status: the names received before any failure.
  Vector<String16> enumerateServices() {
    Vector<String16> names;
    (void)enumerateServices(&names);  // a failure leaves those received, as promised
    return names;
  }
};

// A connection to the service manager, or null when none can be reached.
sp<IServiceManager> defaultServiceManager();
// The same with the reason: OK; NO_SERVICE_MANAGER when nothing listens at
// the socket path; TIMED_OUT; or the system's error (EACCES, EMFILE, ...).
[[nodiscard]] status_t defaultServiceManager(sp<IServiceManager>* manager);

}  // namespace ipc
