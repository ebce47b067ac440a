#include "ServiceManagerProxy.h"

#include <cstdlib>

#include "ManagerProtocol.h"
#include "ipc/RemoteBinder.h"

namespace ipc {

const char* serviceManagerSocketPath() {
  const char* path = std::getenv(kServiceManagerSocketVariable);
  return path && *path ? path : kDefaultServiceManagerSocket;
}

sp<IServiceManager> defaultServiceManager() {
  sp<ServiceManagerProxy> manager = make<ServiceManagerProxy>(serviceManagerSocketPath());
  if (manager->connect() != OK) return nullptr;
  return manager;
}

status_t ServiceManagerProxy::connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  return channel_.open(socketPath_, kReplyTimeout);
}

status_t ServiceManagerProxy::call(const std::vector<uint8_t>& request, wire::Frame* reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_t status = DEAD_OBJECT;
  for (int attempt = 0; attempt < 2 && status == DEAD_OBJECT; ++attempt) {
    if (!channel_.isOpen() && channel_.open(socketPath_, kReplyTimeout) != OK) {
      return NO_SERVICE_MANAGER;
    }
    status = channel_.call(request, wire::kManagerReply, reply);
  }
  return status;
}

sp<IBinder> ServiceManagerProxy::findService(const String16& name) {
  wire::Frame reply;
  wire::Location location;
  if (call(wire::encodeLookupRequest(name), &reply) != OK ||
      wire::decodeLookupReply(reply, &location) != OK) {
    return nullptr;
  }
  return make<RemoteBinder>(location.endpoint, location.handle);
}

Vector<String16> ServiceManagerProxy::enumerateServices() {
  // The manager answers in pages of names in order; each next page starts
  // after the last name received, so a page boundary never repeats or
  // skips a name even while hosts come and go.
  Vector<String16> names;
  bool more = true;
  while (more) {
    wire::Frame reply;
    const String16* after = names.empty() ? nullptr : &names.back();
    if (call(wire::encodeListRequest(after), &reply) != OK) break;
    size_t before = names.size();
    if (wire::decodeListReply(reply, &names, &more) != OK) break;
    if (names.size() == before) break;  // a page must make progress
  }
  return names;
}

}  // namespace ipc
