// list_floor_client: the floor under `service list` as a whole process.
// It makes the listing's exchanges with the real service manager and host,
// one lookup and one descriptor query per listed name, each a pre-encoded
// frame sent and its reply read with one system call, and writes one line
// per name, with nothing of the library's client path in between (no
// proxies, no parcels, no decoding). What `service list` costs above this
// is what its client path costs. Prints the listing's header and lines;
// exits with 1 when a reply does not come.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "ipc/IServiceManager.h"
#include "ipc/RemoteBinder.h"

namespace {

bool roundTrip(int fd, const std::vector<uint8_t>& request) {
  uint8_t reply[4096];
  return send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
             static_cast<ssize_t>(request.size()) &&
         recv(fd, reply, sizeof reply, 0) > 0;
}

}  // namespace

int main() {
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  if (manager == nullptr) return 1;
  const ipc::Vector<ipc::String16> names = manager->enumerateServices();
  ipc::sp<ipc::IBinder> echo = manager->findService(ipc::String16("echo"));
  if (echo == nullptr) return 1;
  const std::string endpoint = static_cast<ipc::RemoteBinder*>(echo.get())->endpoint();
  const int managerFd =
      ipc::wire::connectTo(ipc::serviceManagerSocketPath(), std::chrono::milliseconds(0));
  const int hostFd = ipc::wire::connectTo(endpoint, std::chrono::milliseconds(0));
  if (managerFd < 0 || hostFd < 0) return 1;
  const auto query = ipc::wire::encodeTransaction(
      {1, ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION, 0}, ipc::Parcel());
  std::printf("Found %zu services:\n", names.size());
  std::fflush(stdout);
  const std::string line = "500\textra-500: [demo.IExtra]\n";
  for (const ipc::String16& name : names) {
    if (!roundTrip(managerFd, ipc::wire::encodeLookupRequest(name)) || !roundTrip(hostFd, query) ||
        write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      return 1;
    }
  }
  return 0;
}
