// hello-service: a service written outside the project, built against an
// installed platform library and nothing else.
//
// Registers "hello" (descriptor "example.IHello") with the service manager
// of SERVICE_MANAGER_SOCKET and serves until SIGTERM. Code 1 takes the
// interface token and a string NAME and answers the string "hello, NAME".
#include <signal.h>

#include <string>

#include "ipc/Parcel.h"
#include "ipc/ServiceHost.h"

namespace {

class Hello : public ipc::LocalBinder {
 public:
  Hello() : LocalBinder(ipc::String16("example.IHello")) {}

 protected:
  ipc::status_t onTransaction(uint32_t code, const ipc::Parcel& data, ipc::Parcel* reply, uint32_t) override {
    if (code != 1) return ipc::UNKNOWN_TRANSACTION;
    ipc::String16 name;
    if (!data.enforceInterface(descriptor()) || data.readString16(&name) != ipc::OK) {
      return ipc::BAD_PARCEL;
    }
    std::u16string greeting = u"hello, ";
    greeting.append(name.data(), name.size());
    return reply->writeString16(greeting.data(), greeting.size());
  }
};

ipc::ServiceHost* runningHost = nullptr;

void onTerminate(int) { runningHost->stop(); }

}  // namespace

int main() {
  ipc::ServiceHost host;
  runningHost = &host;
  signal(SIGTERM, onTerminate);
  // NO_SERVICE_MANAGER: the host registers once the manager appears.
  ipc::status_t status = host.addService(ipc::String16("hello"), ipc::make<Hello>());
  if (status != ipc::OK && status != ipc::NO_SERVICE_MANAGER) return 1;
  return host.serve() == ipc::OK ? 0 : 1;
}
