// A service host: the process that holds local objects and serves their
// transactions to other processes.
//
//   ipc::ServiceHost host;                       // manager from SERVICE_MANAGER_SOCKET
//   const ipc::status_t added = host.addService(ipc::String16("echo"), ipc::make<Echo>());
//   if (added != ipc::OK && added != ipc::NO_SERVICE_MANAGER) return added;  // not kept
//   return host.serve();                         // until host.stop(): OK, or why it failed
//
// The host listens on a socket of its own (an abstract-namespace address)
// and registers each name with the service manager together with that
// address, so clients send transactions straight to the host. The host
// keeps its connection to the manager open: the manager forgets the host's
// names the moment that connection closes, and when the manager goes away
// the host reconnects and registers every name again by itself (retrying
// every 100 ms).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ipc/IBinder.h"
#include "ipc/RefBase.h"
#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipc {

class ServiceHost {
 public:
  // The manager is reached at `managerSocket` (by default the path in force
  // from serviceManagerSocketPath()).
  ServiceHost();
  explicit ServiceHost(std::string managerSocket);
  ~ServiceHost();  // closes every connection; the manager drops the names
  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  // Registers `service` under `name` and returns the manager's answer,
  // waiting for it at most 10 s: OK; PERMISSION_DENIED when this process's
  // user may not register; ALREADY_EXISTS when another live host holds the
  // name; BAD_VALUE for a name of more than 255 UTF-16 units, or a name or
  // descriptor (at most 255 units, may be empty) that is not well-formed
  // UTF-16 or holds a control character (the name is then not sent). On
  // those refusals the service is not kept. NO_SERVICE_MANAGER when the
  // manager cannot be reached now, does not answer in time or stop() came
  // first: the service is kept and registered as soon as serve() reaches
  // the manager (an answer that comes later counts: a refusal then drops
  // the name, with a line on standard error). Any other status is the
  // system's reason the host could not listen (see Status.h). Call it
  // before serve(), when the host serves its clients while it waits (the
  // service among them: a client may find the name before the host has
  // read the manager's answer), or
  // from a transaction on the serving thread, when it never waits (that
  // would hold up every other client): it returns BAD_VALUE or a system
  // error as above, else NO_SERVICE_MANAGER at once with the service kept
  // and its registration sent; the manager's answer is acted on when it
  // comes, as a late one is, and counts for setOnRegistered().
  [[nodiscard]] status_t addService(const String16& name, const sp<LocalBinder>& service);

  // Calls `onRegistered` on the serving thread each time serve() finds
  // every name it keeps registered: as soon as serve() begins if
  // addService() registered them all, else once the manager has accepted
  // the rest, and again after each reconnection once it has accepted them
  // all anew. A readiness signal that does not depend on when the manager
  // came. Set it before serve().
  void setOnRegistered(std::function<void()> onRegistered);

  // Serves transactions and keeps the registrations alive until stop()
  // (returning at once when stop() came before). Returns OK after stop(),
  // or the system's reason (see Status.h) when the host's own socket or
  // event loop cannot be set up or fails. While the manager is away or
  // stalled the host goes on serving; it reconnects without blocking and
  // registers every name again.
  [[nodiscard]] status_t serve();

  // Makes serve() return, and addService() stop waiting for the manager.
  // Safe from any thread and from signal handlers.
  void stop();

  // The address clients connect to, e.g. "@ipc-host/1234/0"; settled by the
  // first addService() or serve(), which move to an unpredictable address
  // ("@ipc-host/1234/1-<16 hex digits>") when another process holds it.
  const std::string& endpoint() const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace ipc
