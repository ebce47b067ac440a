// A service host: the host's listening socket, its clients' connections
// and its link to the manager, all served by one serving loop on the
// thread that calls serve().
#include "ipc/ServiceHost.h"

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <new>

#include "ManagerLink.h"
#include "ServingLoop.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "ipc/IServiceManager.h"

namespace ipc {

namespace {

constexpr int kListenBacklog = 128;
// Addresses tried before giving up when others are taken.
constexpr int kEndpointAttempts = 8;

// A fresh abstract-namespace address per host: the process id keeps hosts
// of different processes apart, the counter hosts of one process.
std::string newEndpoint() {
  static std::atomic<unsigned> counter{0};
  return "@ipc-host/" + std::to_string(getpid()) + "/" + std::to_string(counter++);
}

// The abstract namespace has no permissions: any local process may bind
// the address a host would pick next. A host that finds its address taken
// moves to one with a random part nobody can predict, rather than fail.
std::string unpredictableEndpoint() {
  uint64_t token = 0;
  if (getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
    token = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(token));
  return newEndpoint() + "-" + hex;
}

// Listens on `*endpoint`, or on a new unpredictable address when someone
// else holds it; `*endpoint` names the address in use afterwards.
int listenOnFreeEndpoint(std::string* endpoint) {
  int listener = wire::listenOn(*endpoint, kListenBacklog);
  for (int attempt = 1; listener == -EADDRINUSE && attempt < kEndpointAttempts; ++attempt) {
    *endpoint = unpredictableEndpoint();
    listener = wire::listenOn(*endpoint, kListenBacklog);
  }
  return listener;
}

// Runs one transaction on a local object; a service that throws fails the
// transaction instead of taking the host down.
status_t runTransaction(LocalBinder& object, const wire::TransactionHeader& header,
                        const Parcel& data, Parcel* reply) {
  try {
    return object.sendTransaction(header.code, data, reply, header.flags);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  } catch (...) {
    return UNKNOWN_ERROR;
  }
}

// The host's side of the transaction protocol.
class TransactionServer : public wire::FrameHandler {
 public:
  // A handle the host does not know gets DEAD_OBJECT.
  status_t onFrame(wire::Connection& connection, const wire::FrameView& frame) override {
    wire::TransactionHeader header;
    if (wire::decodeTransaction(frame, &header, &data_) != OK) return BAD_PARCEL;
    auto object = objects_.find(header.handle);
    const status_t status = object == objects_.end()
                                ? DEAD_OBJECT
                                : runTransaction(*object->second, header, data_, &reply_);
    wire::appendTransactionReply(status, reply_, &connection.outgoing());
    keepSmallBuffers();
    return OK;
  }

  void appendStatusFrame(status_t status, std::vector<uint8_t>* out) override {
    wire::appendTransactionReply(status, Parcel(), out);
  }

  // Handles count up from 1 and are never given twice.
  uint32_t add(const sp<LocalBinder>& object) {
    objects_[nextHandle_] = object;
    return nextHandle_++;
  }
  void remove(uint32_t handle) { objects_.erase(handle); }

 private:
  // A large request or reply does not stay in memory after its frame.
  void keepSmallBuffers() {
    if (data_.dataSize() > kKeptParcelSize) data_.freeData();
    if (reply_.dataSize() > kKeptParcelSize) reply_.freeData();
  }

  static constexpr size_t kKeptParcelSize = size_t{64} * 1024;

  std::map<uint32_t, sp<LocalBinder>> objects_;
  uint32_t nextHandle_ = 1;
  // The request and reply of the frame being served, kept from frame to
  // frame for their buffers (the loop serves one frame at a time): a
  // round trip then allocates nothing for them.
  Parcel data_;
  Parcel reply_;
};

}  // namespace

class ServiceHost::Server {
 public:
  explicit Server(std::string managerSocket)
      : endpoint_(newEndpoint()), managerLink_(std::move(managerSocket), loop_) {}

  status_t addService(const String16& name, const sp<LocalBinder>& service);
  void setOnRegistered(std::function<void()> onRegistered) {
    onRegistered_ = std::move(onRegistered);
  }
  status_t serve();
  void stop() {
    stopRequested_ = true;
    loop_.stop();
  }
  const std::string& endpoint() const { return endpoint_; }

 private:
  status_t setUp();

  std::string endpoint_;  // fixed once the host listens
  bool listening_ = false;
  bool serving_ = false;  // serve() runs the loop
  // stop() came and serve() has not returned since. Kept apart from the
  // loop's own request, which a run() that addService() waits in takes.
  std::atomic<bool> stopRequested_{false};
  wire::ServingLoop loop_;
  TransactionServer transactions_;
  wire::ManagerLink managerLink_;
  std::function<void()> onRegistered_;
};

status_t ServiceHost::Server::setUp() {
  if (listening_) return OK;
  status_t status = loop_.open();
  if (status != OK) return status;
  const int listener = listenOnFreeEndpoint(&endpoint_);
  if (listener < 0) return statusFromErrno(-listener);
  status = loop_.addListener(listener, &transactions_);
  if (status != OK) return status;
  listening_ = true;
  return OK;
}

status_t ServiceHost::Server::addService(const String16& name, const sp<LocalBinder>& service) {
  if (service == nullptr || !wire::isValidServiceName(name) ||
      !wire::isValidDescriptor(service->descriptor())) {
    return BAD_VALUE;
  }
  status_t status = setUp();
  if (status != OK) return status;
  // The object answers from the moment the manager may hand out its name:
  // a registration that waits serves the loop meanwhile, and a client that
  // found the name may call before the manager's answer has been read.
  const uint32_t handle = transactions_.add(service);
  // Waiting is for before serve(): on the serving thread it would hold up
  // every other peer of the host.
  status = managerLink_.registerName({name, endpoint_, static_cast<int32_t>(handle)},
                                     !serving_ && !stopRequested_);
  if (status != OK && status != NO_SERVICE_MANAGER) transactions_.remove(handle);
  return status;
}

status_t ServiceHost::Server::serve() {
  status_t status = setUp();
  if (status != OK) return status;
  managerLink_.keepUp(onRegistered_);
  // A stop() that a waiting addService()'s run() took still ends serve() at once.
  if (stopRequested_) loop_.stop();
  serving_ = true;
  status = loop_.run();
  serving_ = false;
  stopRequested_ = false;
  return status;
}

ServiceHost::ServiceHost() : ServiceHost(serviceManagerSocketPath()) {}

ServiceHost::ServiceHost(std::string managerSocket)
    : server_(std::make_unique<Server>(std::move(managerSocket))) {}

ServiceHost::~ServiceHost() = default;

status_t ServiceHost::addService(const String16& name, const sp<LocalBinder>& service) {
  return server_->addService(name, service);
}

void ServiceHost::setOnRegistered(std::function<void()> onRegistered) {
  server_->setOnRegistered(std::move(onRegistered));
}

status_t ServiceHost::serve() { return server_->serve(); }

void ServiceHost::stop() { server_->stop(); }

const std::string& ServiceHost::endpoint() const { return server_->endpoint(); }

}  // namespace ipc
