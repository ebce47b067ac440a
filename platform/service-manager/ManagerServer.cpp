#include "ManagerServer.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Log.h"
#include "ManagerProtocol.h"

namespace ipcmanager {

using ipc::wire::FrameDecoder;

namespace {

constexpr int kListenBacklog = 128;
// A list reply carries names up to this many bytes; clients ask for the
// next page after the last name.
constexpr size_t kListPageBytes = 256 * 1024;
// Out of descriptors: stop accepting for this long rather than spin.
constexpr std::chrono::milliseconds kAcceptPause{100};

std::string statusText(ipc::status_t status) {
  return std::to_string(status) + " " + ipc::statusName(status);
}

}  // namespace

ManagerServer::~ManagerServer() {
  connections_.clear();
  if (listener_ >= 0) {
    ::close(listener_);
    unlink(socketPath_.c_str());
  }
}

bool ManagerServer::removeStaleSocket() {
  struct stat existing {};
  if (lstat(socketPath_.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    logLine(socketPath_ + " exists and is not a socket; not starting");
    return false;
  }
  int probe = ipc::wire::connectTo(socketPath_, std::chrono::milliseconds(1000));
  if (probe >= 0) {
    ::close(probe);
    logLine("another service manager answers on " + socketPath_ + "; not starting");
    return false;
  }
  if (probe != -ENOENT) unlink(socketPath_.c_str());
  return true;
}

// The socket is bound and set up under a temporary name and then renamed
// into place, so that the path appears only once connections are accepted:
// its existence is the readiness signal.
int ManagerServer::listenAtomically() {
  std::string temporary = socketPath_ + "." + std::to_string(getpid()) + ".new";
  bool staged = temporary.size() <= ipc::wire::maxAddressLength();
  const std::string& bindPath = staged ? temporary : socketPath_;
  if (staged) unlink(temporary.c_str());
  int fd = ipc::wire::listenOn(bindPath, kListenBacklog);
  if (fd < 0) return fd;
  // Lookups and listings are open to every local user; registration is
  // checked per request from the peer's credentials.
  chmod(bindPath.c_str(), 0666);
  if (staged && rename(temporary.c_str(), socketPath_.c_str()) < 0) {
    int error = errno;
    unlink(temporary.c_str());
    ::close(fd);
    return -error;
  }
  return fd;
}

bool ManagerServer::start() {
  if (!poller_.valid()) return false;
  if (socketPath_.empty() || socketPath_[0] == '@' ||
      socketPath_.size() > ipc::wire::maxAddressLength()) {
    logLine("unusable socket path \"" + socketPath_ + "\"");
    return false;
  }
  if (!removeStaleSocket()) return false;
  listener_ = listenAtomically();
  if (listener_ < 0) {
    logLine("cannot listen on " + socketPath_ + ": " + std::strerror(-listener_));
    return false;
  }
  poller_.add(listener_, EPOLLIN);
  logLine("listening on " + socketPath_);
  return true;
}

void ManagerServer::run(int signalFd) {
  poller_.add(signalFd, EPOLLIN);
  while (true) {
    int timeout = listenerPaused_ ? static_cast<int>(kAcceptPause.count()) : -1;
    for (const epoll_event& event : poller_.wait(timeout)) {
      if (event.data.fd == signalFd) return;
      if (event.data.fd == listener_) {
        acceptConnections();
      } else {
        serve(event.data.fd, event.events);
      }
    }
    resumeListening();
  }
}

void ManagerServer::acceptConnections() {
  while (true) {
    int fd = ipc::wire::acceptFrom(listener_);
    if (fd == -EMFILE || fd == -ENFILE) {
      logLine("out of file descriptors; pausing new connections");
      poller_.modify(listener_, 0);
      listenerPaused_ = true;
      resumeListeningAt_ = std::chrono::steady_clock::now() + kAcceptPause;
      return;
    }
    if (fd < 0) return;
    Connection connection{nextId_++, {}, std::make_unique<ipc::wire::BufferedConnection>(fd), {}};
    ipc::wire::peerCredentials(fd, &connection.peer);
    logLine(describe(connection) + " connected");
    connection.socket->setWatchedEvents(EPOLLIN);
    poller_.add(fd, EPOLLIN);
    connections_.emplace(fd, std::move(connection));
  }
}

void ManagerServer::resumeListening() {
  if (!listenerPaused_ || std::chrono::steady_clock::now() < resumeListeningAt_) return;
  listenerPaused_ = false;
  poller_.modify(listener_, EPOLLIN);
}

void ManagerServer::serve(int fd, uint32_t events) {
  auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  ipc::wire::BufferedConnection& socket = *connection.socket;
  bool open = true;
  if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) open = socket.receive();
  open = open && socket.flush() && answerFrames(connection) && socket.flush();
  if (!open) {
    close(fd);
    return;
  }
  updateInterest(connection);
}

bool ManagerServer::answerFrames(Connection& connection) {
  ipc::wire::Frame frame;
  while (connection.socket->acceptsInput()) {
    switch (connection.socket->nextFrame(&frame)) {
      case FrameDecoder::Result::kNeedMore:
        return true;
      case FrameDecoder::Result::kBadMagic:
        return refuseMalformed(connection, ipc::BAD_PARCEL, "a frame without the magic number");
      case FrameDecoder::Result::kTooLarge:
        return refuseMalformed(connection, ipc::TOO_LARGE,
                               "a frame of " +
                                   std::to_string(connection.socket->decoder().announcedLength() +
                                                  ipc::wire::kFrameHeaderSize) +
                                   " bytes, over the limit of " +
                                   std::to_string(ipc::wire::kMaxFrameSize));
      case FrameDecoder::Result::kFrame:
        if (!answerFrame(connection, frame)) return false;
        break;
    }
  }
  return true;
}

bool ManagerServer::answerFrame(Connection& connection, const ipc::wire::Frame& frame) {
  switch (frame.type) {
    case ipc::wire::kRegisterRequest:
      return answerRegister(connection, frame);
    case ipc::wire::kLookupRequest:
      return answerLookup(connection, frame);
    case ipc::wire::kListRequest:
      return answerList(connection, frame);
    default:
      return refuseMalformed(connection, ipc::BAD_PARCEL,
                             "a frame of unknown type " + std::to_string(frame.type));
  }
}

// Answers with `status` (the peer may be waiting for a reply), then the
// caller closes the connection: after a malformed frame the byte stream
// cannot be trusted.
bool ManagerServer::refuseMalformed(Connection& connection, ipc::status_t status,
                                    const std::string& why) {
  logLine(describe(connection) + " sent " + why + "; closing");
  connection.socket->queue(ipc::wire::encodeStatusReply(status));
  connection.socket->flush();
  return false;
}

bool ManagerServer::mayRegister(const Connection& connection) const {
  return connection.peer.uid == 0 || connection.peer.uid == geteuid();
}

bool ManagerServer::answerRegister(Connection& connection, const ipc::wire::Frame& frame) {
  ipc::wire::Registration request;
  ipc::status_t status = ipc::wire::decodeRegisterRequest(frame, &request);
  if (status == ipc::BAD_PARCEL) {
    return refuseMalformed(connection, status, "a malformed registration");
  }
  if (status == ipc::OK && !mayRegister(connection)) status = ipc::PERMISSION_DENIED;
  if (status == ipc::OK) {
    ServiceEntry entry{request.endpoint, request.handle, connection.id,
                       ipc::wire::encodeLookupReply({request.endpoint, request.handle})};
    status = registry_.add(request.name, entry);
    if (status == ipc::ALREADY_EXISTS && dropIfGone(registry_.find(request.name)->owner)) {
      status = registry_.add(request.name, entry);
    }
  }
  if (status == ipc::OK) {
    connection.names.push_back(request.name);
    logLine(describe(connection) + " registered " + quoted(request.name) + " at " +
            request.endpoint + " handle " + std::to_string(request.handle));
  } else {
    logLine(describe(connection) + " refused " + quoted(request.name) + ": " + statusText(status));
  }
  connection.socket->queue(ipc::wire::encodeStatusReply(status));
  return true;
}

// A host that has just exited may still hold its names because its hang-up
// waits behind other events; a host restarting at once must not be refused
// for that. So before refusing a name, look at the holder's socket.
bool ManagerServer::dropIfGone(ConnectionId owner) {
  for (const auto& [fd, connection] : connections_) {
    if (connection.id != owner) continue;
    pollfd entry{fd, POLLRDHUP, 0};
    if (poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR))) {
      close(fd);
      return true;
    }
    return false;
  }
  return false;
}

bool ManagerServer::answerLookup(Connection& connection, const ipc::wire::Frame& frame) {
  ipc::String16 name;
  if (ipc::wire::decodeLookupRequest(frame, &name) != ipc::OK) {
    return refuseMalformed(connection, ipc::BAD_PARCEL, "a malformed lookup");
  }
  const ServiceEntry* entry = registry_.find(name);
  if (verbose_) {
    logLine(describe(connection) + " looked up " + quoted(name) + (entry ? "" : ": not found"));
  }
  if (entry != nullptr) {
    connection.socket->queue(entry->lookupReply);
  } else {
    connection.socket->queue(ipc::wire::encodeStatusReply(ipc::NAME_NOT_FOUND));
  }
  return true;
}

bool ManagerServer::answerList(Connection& connection, const ipc::wire::Frame& frame) {
  ipc::String16 after;
  bool fromStart = false;
  if (ipc::wire::decodeListRequest(frame, &after, &fromStart) != ipc::OK) {
    return refuseMalformed(connection, ipc::BAD_PARCEL, "a malformed list request");
  }
  bool more = false;
  auto names = registry_.namesAfter(fromStart ? nullptr : &after, kListPageBytes, &more);
  if (verbose_) {
    logLine(describe(connection) + " listed " + std::to_string(names.size()) + " names");
  }
  connection.socket->queue(ipc::wire::encodeListReply(names, more));
  return true;
}

void ManagerServer::updateInterest(Connection& connection) {
  uint32_t events = 0;
  if (connection.socket->acceptsInput()) events |= EPOLLIN;
  if (connection.socket->pendingOutput() > 0) events |= EPOLLOUT;
  if (events == connection.socket->watchedEvents()) return;
  poller_.modify(connection.socket->fd(), events);
  connection.socket->setWatchedEvents(events);
}

void ManagerServer::close(int fd) {
  auto found = connections_.find(fd);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  for (const auto& name : connection.names) registry_.remove(name, connection.id);
  std::string dropped;
  if (!connection.names.empty()) {
    dropped = "; dropped " + std::to_string(connection.names.size()) + " name(s), first " +
              quoted(connection.names.front());
  }
  logLine(describe(connection) + " disconnected" + dropped);
  poller_.remove(fd);
  connections_.erase(found);
}

std::string ManagerServer::describe(const Connection& connection) const {
  return "connection " + std::to_string(connection.id) + " (pid " +
         std::to_string(connection.peer.pid) + ", uid " + std::to_string(connection.peer.uid) + ")";
}

}  // namespace ipcmanager
