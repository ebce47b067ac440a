/*
 * Finds the service manager's socket and talks to it through ServiceManagerProxy, whose calls
 * share one mutex-guarded channel and request and reply buffers. findService() and
 * enumerateServices() each encode a request, send it through call(), which reopens a dropped
 * channel, and decode the reply.
 */
#include "ServiceManagerProxy.h"

#include <cstdlib>

#include "ManagerProtocol.h"
#include "ipc/RemoteBinder.h"
#include "ipc/ReplyTimeout.h"

namespace ipc {

const char* serviceManagerSocketPath() {
  // An unset variable and an empty one both fall back to the default path.
  const char* path = std::getenv(kServiceManagerSocketVariable);
  return path && *path ? path : kDefaultServiceManagerSocket;
}

status_t defaultServiceManager(sp<IServiceManager>* manager) {
  sp<ServiceManagerProxy> proxy = make<ServiceManagerProxy>(serviceManagerSocketPath());
  const status_t status = proxy->connect();
  *manager = status == OK ? sp<IServiceManager>(proxy) : nullptr;
  return status;
}

sp<IServiceManager> defaultServiceManager() {
  sp<IServiceManager> manager;
  (void)defaultServiceManager(&manager);  // a failure leaves it null, as promised
  return manager;
}

status_t ServiceManagerProxy::connect() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open(wire::deadlineIn(replyTimeout()));
}

status_t ServiceManagerProxy::open(wire::Deadline deadline) {
  const status_t status = channel_.open(socketPath_, deadline);
  return status == DEAD_OBJECT ? NO_SERVICE_MANAGER : status;
}

status_t ServiceManagerProxy::call(wire::Deadline deadline) {
  status_t status = DEAD_OBJECT;
  for (int attempt = 0; attempt < kAttempts && status == DEAD_OBJECT; ++attempt) {
    if (!channel_.isOpen()) {
      status = open(deadline);
      // A failed reopen ends the call at once, so an absent manager is not tried again.
      if (status != OK) return status;
    }
    status = channel_.call(request_, wire::kManagerReply, &reply_, deadline);
  }
  return status;
}

status_t ServiceManagerProxy::findService(const String16& name, sp<IBinder>* binder) {
  // Cleared before locking, so any failing lookup leaves the caller null.
  binder->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  request_.clear();
  wire::appendLookupRequest(name, &request_);
  status_t status = call(wire::deadlineIn(replyTimeout()));
  wire::Location location;
  if (status == OK) status = wire::decodeLookupReply(reply_.view(), &location);
  if (status == OK) *binder = make<RemoteBinder>(std::move(location.endpoint), location.handle);
  return status;
}

status_t ServiceManagerProxy::enumerateServices(Vector<String16>* names) {
  // The manager answers in pages of names in order; each next page starts
  // after the last name received, so a page boundary never repeats or
  // skips a name even while hosts come and go.
  names->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // One deadline covers every page, so a long listing cannot stretch the wait page by page.
  const wire::Deadline deadline = wire::deadlineIn(replyTimeout());
  bool more = true;
  while (more) {
    request_.clear();
    wire::appendListRequest(names->empty() ? nullptr : &names->back(), &request_);
    status_t status = call(deadline);
    const size_t before = names->size();
    if (status == OK) status = wire::decodeListReply(reply_.view(), names, &more);
    if (status != OK) return status;
    // Without this, a manager answering empty pages that still say more would be asked for the
    // same page again and again.
    if (names->size() == before && more) return BAD_PARCEL;  // a page must make progress
  }
  return OK;
}

}  // namespace ipc
