// The serving loop of a service host: one thread, one epoll set holding the
// host's listening socket, every client connection, the link to the
// manager and a wake-up pipe for stop().
#include "ipc/ServiceHost.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <new>

#include "BufferedConnection.h"
#include "ManagerLink.h"
#include "Poller.h"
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

}  // namespace

class ServiceHost::Server {
 public:
  explicit Server(std::string managerSocket)
      : endpoint_(newEndpoint()), managerLink_(std::move(managerSocket)) {}
  ~Server();

  status_t addService(const String16& name, const sp<LocalBinder>& service);
  status_t serve();
  void stop();
  const std::string& endpoint() const { return endpoint_; }

 private:
  status_t setUp();
  void handleEvent(const epoll_event& event);
  void acceptClients();
  void serveClient(int fd, uint32_t events);
  // False when the client sent something that is not a transaction.
  bool answerFrames(wire::BufferedConnection& client);
  void updateInterest(wire::BufferedConnection& client);
  void dropClient(int fd);
  void watchManager();

  std::string endpoint_;  // fixed once the host listens
  wire::ManagerLink managerLink_;
  wire::Poller poller_;
  int listener_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int watchedManagerFd_ = -1;
  std::atomic<bool> stopRequested_{false};
  std::map<uint32_t, sp<LocalBinder>> objects_;
  std::map<int, std::unique_ptr<wire::BufferedConnection>> clients_;
};

ServiceHost::Server::~Server() {
  clients_.clear();
  for (int fd : {listener_, wakeRead_, wakeWrite_}) {
    if (fd >= 0) close(fd);
  }
}

status_t ServiceHost::Server::setUp() {
  if (listener_ >= 0) return OK;
  if (wakeRead_ < 0) {
    int pipeFds[2];
    if (!poller_.valid() || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) < 0) return NO_MEMORY;
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    poller_.add(wakeRead_, EPOLLIN);
  }
  int listener = listenOnFreeEndpoint(&endpoint_);
  if (listener < 0) return BAD_VALUE;
  listener_ = listener;
  poller_.add(listener_, EPOLLIN);
  return OK;
}

status_t ServiceHost::Server::addService(const String16& name, const sp<LocalBinder>& service) {
  if (service == nullptr) return BAD_VALUE;
  status_t status = setUp();
  if (status != OK) return status;
  auto handle = static_cast<uint32_t>(objects_.size() + 1);
  status = managerLink_.registerName({name, endpoint_, static_cast<int32_t>(handle)});
  if (status == OK || status == NO_SERVICE_MANAGER) objects_[handle] = service;
  return status;
}

status_t ServiceHost::Server::serve() {
  status_t status = setUp();
  if (status != OK) return status;
  while (!stopRequested_.load()) {
    managerLink_.maintain();
    watchManager();
    for (const epoll_event& event : poller_.wait(managerLink_.msUntilRetry())) {
      handleEvent(event);
    }
  }
  stopRequested_ = false;
  return OK;
}

void ServiceHost::Server::stop() {
  stopRequested_ = true;
  if (wakeWrite_ >= 0) {
    char byte = 0;
    ssize_t ignored = write(wakeWrite_, &byte, 1);  // a full pipe already wakes the loop
    (void)ignored;
  }
}

// Keeps the manager connection in the epoll set, so that its closing wakes
// the loop at once.
void ServiceHost::Server::watchManager() {
  int fd = managerLink_.connected() ? managerLink_.fd() : -1;
  if (fd == watchedManagerFd_) return;
  if (watchedManagerFd_ >= 0) poller_.remove(watchedManagerFd_);
  if (fd >= 0) poller_.add(fd, EPOLLIN);
  watchedManagerFd_ = fd;
}

void ServiceHost::Server::handleEvent(const epoll_event& event) {
  int fd = event.data.fd;
  if (fd == wakeRead_) {
    char drain[64];
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
  } else if (fd == listener_) {
    acceptClients();
  } else if (fd == watchedManagerFd_) {
    managerLink_.onReadable();
    watchManager();
  } else {
    serveClient(fd, event.events);
  }
}

void ServiceHost::Server::acceptClients() {
  while (true) {
    int fd = wire::acceptFrom(listener_);
    if (fd < 0) return;  // EAGAIN, or out of descriptors: try again on the next event
    auto client = std::make_unique<wire::BufferedConnection>(fd);
    client->setWatchedEvents(EPOLLIN);
    poller_.add(fd, EPOLLIN);
    clients_[fd] = std::move(client);
  }
}

void ServiceHost::Server::serveClient(int fd, uint32_t events) {
  auto found = clients_.find(fd);
  if (found == clients_.end()) return;
  wire::BufferedConnection& client = *found->second;
  bool healthy = true;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) healthy = client.receive();
  // Flushing first lets frames held back by backpressure go on as soon as
  // the client has taken its earlier replies.
  healthy = healthy && client.flush() && answerFrames(client) && client.flush();
  if (!healthy) {
    dropClient(fd);
    return;
  }
  updateInterest(client);
}

bool ServiceHost::Server::answerFrames(wire::BufferedConnection& client) {
  wire::Frame frame;
  while (client.acceptsInput()) {
    wire::FrameDecoder::Result result = client.nextFrame(&frame);
    if (result == wire::FrameDecoder::Result::kNeedMore) return true;
    if (result != wire::FrameDecoder::Result::kFrame) return false;
    wire::TransactionHeader header;
    Parcel data;
    if (wire::decodeTransaction(frame, &header, &data) != OK) return false;
    Parcel reply;
    auto object = objects_.find(header.handle);
    status_t status = object == objects_.end()
                          ? DEAD_OBJECT
                          : runTransaction(*object->second, header, data, &reply);
    client.queue(wire::encodeTransactionReply(status, reply));
  }
  return true;
}

void ServiceHost::Server::updateInterest(wire::BufferedConnection& client) {
  uint32_t events = 0;
  if (client.acceptsInput()) events |= EPOLLIN;
  if (client.pendingOutput() > 0) events |= EPOLLOUT;
  if (events == client.watchedEvents()) return;
  poller_.modify(client.fd(), events);
  client.setWatchedEvents(events);
}

void ServiceHost::Server::dropClient(int fd) {
  poller_.remove(fd);
  clients_.erase(fd);
}

ServiceHost::ServiceHost() : ServiceHost(serviceManagerSocketPath()) {}

ServiceHost::ServiceHost(std::string managerSocket)
    : server_(std::make_unique<Server>(std::move(managerSocket))) {}

ServiceHost::~ServiceHost() = default;

status_t ServiceHost::addService(const String16& name, const sp<LocalBinder>& service) {
  return server_->addService(name, service);
}

status_t ServiceHost::serve() { return server_->serve(); }

void ServiceHost::stop() { server_->stop(); }

const std::string& ServiceHost::endpoint() const { return server_->endpoint(); }

}  // namespace ipc
