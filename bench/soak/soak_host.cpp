// soak_host: a service host that the soak starts and kills by the hundred.
//
//   soak_host NAME...
//
// Registers an echo object (every transaction is answered with the bytes
// it carried) under every NAME with the service manager of
// SERVICE_MANAGER_SOCKET, writes "soak_host: ready" on standard error once
// all are registered, and serves until SIGTERM or SIGINT (status 0). A
// name that is not registered at once ends it with status 1.
#include "SampleServices.h"
#include "TerminationSignals.h"
#include "ipc/ServiceHost.h"
#include "ipc/TextOutput.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    ipc::aerr << "usage: soak_host NAME..." << ipc::endl;
    return 2;
  }
  ipc::ServiceHost host;
  const sampleservices::StopOnTerminationSignals stopOnSignals(host);

  const ipc::sp<ipc::LocalBinder> echo = ipc::make<sampleservices::EchoService>();
  for (int i = 1; i < argc; ++i) {
    const ipc::status_t status = host.addService(ipc::String16(argv[i]), echo);
    if (status != ipc::OK) {
      ipc::aerr << "soak_host: cannot register " << argv[i] << ": " << ipc::statusName(status)
                << ipc::endl;
      return 1;
    }
  }
  ipc::aerr << "soak_host: ready" << ipc::endl;
  const ipc::status_t status = host.serve();
  if (status != ipc::OK) {
    ipc::aerr << "soak_host: cannot serve: " << ipc::statusName(status) << ipc::endl;
    return 1;
  }
  return 0;
}
