/*
 * Runs the service directory on a ServingLoop. start() or startOn() installs a listening socket,
 * run() serves until a signal arrives, and the loop calls back into the handler methods. Requests
 * are answered into each connection's outgoing buffer. Names live in registry_ and also, per
 * connection, in names_, so onClosed can drop every name a departing host held. When start() made
 * the socket, its path, device and inode are kept, so the destructor removes only that file.
 * Connection log lines pass a per-user rate limiter, and a timer on the same loop summarises the
 * lines it drops.
 */
#include "ManagerServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Log.h"
#include "ManagerProtocol.h"

namespace ipcmanager {

using ipc::wire::CloseEvent;
using ipc::wire::CloseReason;
using ipc::wire::Connection;
using ipc::wire::FrameView;

namespace {

constexpr int kListenBacklog = 128;
// A list reply carries names up to this many bytes; clients ask for the
// next page after the last name.
constexpr size_t kListPageBytes = size_t{256} * 1024;

std::string statusText(ipc::status_t status) {
  return std::to_string(status) + " " + ipc::statusName(status);
}

const char* describeRequest(uint32_t type) {
  switch (type) {
    case ipc::wire::kRegisterRequest:
      return "a malformed registration";
    case ipc::wire::kLookupRequest:
      return "a malformed lookup";
    case ipc::wire::kListRequest:
      return "a malformed list request";
    default:
      return nullptr;
  }
}

// A detail from the loop takes priority. Otherwise the frame type picks a phrase, and any type
// outside the three requests is reported by its number.
std::string describeMalformed(const CloseEvent& why) {
  if (!why.detail.empty()) return why.detail;
  if (const char* request = describeRequest(why.frameType)) return request;
  return "a frame of unknown type " + std::to_string(why.frameType);
}

}  // namespace

ManagerServer::ManagerServer(std::string socketPath, bool verbose,
                             const ipc::wire::ServingLimits& limits)
    : socketPath_(std::move(socketPath)), verbose_(verbose), loop_(limits) {}

ManagerServer::~ManagerServer() {
  // Whoever bound a socket here since (systemd's socket unit, once the
  // link led it to this same path) keeps it.
  struct stat current{};
  // The device and inode recorded in makeSocket tell whether the file at the path is still the one
  // bound here. After startOn(), ownsSocketFile_ stays false and nothing is unlinked.
  if (ownsSocketFile_ && lstat(socketFile_.c_str(), &current) == 0 &&
      current.st_dev == socketDevice_ && current.st_ino == socketInode_) {
    unlink(socketFile_.c_str());
  }
  if (!madeDirectory_.empty()) rmdir(madeDirectory_.c_str());  // fails, harmlessly, unless empty
}

bool ManagerServer::removeStaleSocket(const SocketPlace& place) {
  struct stat existing{};
  // Anything at the target that is not a socket stops startup and is left in place. Because lstat
  // does not follow links, this includes a symbolic link.
  if (lstat(place.path.c_str(), &existing) == 0 && !S_ISSOCK(existing.st_mode)) {
    const std::string where =
        place.linkedFrom.empty() ? "" : " (where the link " + place.linkedFrom + " leads)";
    logLine(place.path + where + " exists and is not a socket; not starting");
    return false;
  }
  // A connection within a second means a live manager is listening. A failure with any error but
  // ENOENT means a socket file exists that nobody accepts on, so it is unlinked before binding.
  int probe = ipc::wire::connectTo(place.path, std::chrono::milliseconds(1000));
  if (probe >= 0) {
    ::close(probe);
    logLine("another service manager answers on " + socketPath_ + "; not starting");
    return false;
  }
  if (probe != -ENOENT) unlink(place.path.c_str());
  return true;
}

// The socket is bound and set up under a temporary name and then renamed
// into place, so that the path appears only once connections are accepted:
// its existence is the readiness signal.
int ManagerServer::listenAtomically(const std::string& bindPath) {
  // For /run/x/sm.sock in process 42, the socket is staged at /run/x/sm.sock.42.new. When that
  // name would not fit a socket address, the socket is bound at the final path directly, without
  // the rename.
  std::string temporary = bindPath + "." + std::to_string(getpid()) + ".new";
  bool staged = temporary.size() <= ipc::wire::maxAddressLength();
  const std::string& stagePath = staged ? temporary : bindPath;
  if (staged) unlink(temporary.c_str());
  int fd = ipc::wire::listenOn(stagePath, kListenBacklog);
  if (fd < 0) return fd;
  // Lookups and listings are open to every local user; registration is
  // checked per request from the peer's credentials.
  if (chmod(stagePath.c_str(), 0666) < 0 ||
      (staged && rename(temporary.c_str(), bindPath.c_str()) < 0)) {
    // errno is saved before unlink and close can change it. It is returned negated, and makeSocket
    // turns it back into a status.
    int error = errno;
    unlink(stagePath.c_str());
    ::close(fd);
    return -error;
  }
  return fd;
}

bool ManagerServer::openLoop() {
  const ipc::status_t status = loop_.open();
  if (status != ipc::OK) logLine("cannot set up the event loop: " + ipc::describeStatus(status));
  return status == ipc::OK;
}

bool ManagerServer::serve(int listener, const std::string& how) {
  const ipc::status_t status = loop_.addListener(listener, this);
  if (status != ipc::OK) {
    logLine("cannot watch " + socketPath_ + ": " + ipc::describeStatus(status));
    return false;
  }
  logLine("listening on " + socketPath_ + how);
  return true;
}

bool ManagerServer::start() {
  if (!openLoop()) return false;
  // An empty path, an abstract "@name" or a path too long for a socket address is rejected before
  // the file system is touched.
  if (socketPath_.empty() || socketPath_[0] == '@' ||
      socketPath_.size() > ipc::wire::maxAddressLength()) {
    logLine("unusable socket path \"" + socketPath_ + "\"");
    return false;
  }
  SocketPlace place;
  std::string error;
  if (!findSocketPlace(socketPath_, geteuid(), &place, &error)) {
    logLine(error);
    return false;
  }
  if (place.path.size() > ipc::wire::maxAddressLength()) {
    logLine("unusable socket path \"" + place.path + "\" (where the link " + socketPath_ +
            " leads)");
    return false;
  }
  if (!removeStaleSocket(place)) return false;
  const int listener = makeSocket(place);
  if (listener < 0) return false;
  return serve(listener, place.linkedFrom.empty() ? "" : " (a link to " + place.path + ")");
}

int ManagerServer::makeSocket(const SocketPlace& place) {
  if (place.directoryMissing) {
    const int made = makeSocketDirectory(place);
    if (made != 0) {
      logLine("cannot make the directory " + directoryOf(place.path) + ": " +
              ipc::describeStatus(ipc::statusFromErrno(-made)));
      return -1;
    }
    // Recorded only after the directory was made, so the destructor tries to remove only a
    // directory this process created.
    madeDirectory_ = directoryOf(place.path);
  }
  int listener = listenAtomically(place.path);
  struct stat made{};
  // The placed socket is lstat'ed to record its device and inode. If that fails, the socket is
  // torn down and treated as a failed listen, so no file is claimed that could not be identified.
  if (listener >= 0 && lstat(place.path.c_str(), &made) != 0) {
    const int failure = errno;
    unlink(place.path.c_str());
    ::close(listener);
    listener = -failure;
  }
  if (listener < 0) {
    logLine("cannot listen on " + place.path + ": " +
            ipc::describeStatus(ipc::statusFromErrno(-listener)));
    return -1;
  }
  ownsSocketFile_ = true;
  socketFile_ = place.path;
  socketDevice_ = made.st_dev;
  socketInode_ = made.st_ino;
  return listener;
}

bool ManagerServer::startOn(int listener) {
  if (!openLoop()) {
    ::close(listener);
    return false;
  }
  return serve(listener, " (handed over by systemd)");
}

ipc::status_t ManagerServer::run(int signalFd) {
  ipc::status_t status = loop_.watch(signalFd, [this] { loop_.stop(); });
  if (status != ipc::OK) return status;
  return loop_.run();
}

ipc::status_t ManagerServer::onFrame(Connection& connection, const FrameView& frame) {
  switch (frame.type) {
    case ipc::wire::kRegisterRequest:
      return answerRegister(connection, frame);
    case ipc::wire::kLookupRequest:
      return answerLookup(connection, frame);
    case ipc::wire::kListRequest:
      return answerList(connection, frame);
    default:
      // Any other type yields BAD_PARCEL, the same status the answer methods return for frames
      // they cannot decode.
      return ipc::BAD_PARCEL;
  }
}

void ManagerServer::appendStatusFrame(ipc::status_t status, std::vector<uint8_t>* out) {
  ipc::wire::appendStatusReply(status, out);
}

void ManagerServer::onOpened(Connection& connection) { logAbout(connection, " connected"); }

void ManagerServer::onClosed(Connection& connection, const CloseEvent& why) {
  if (why.reason == CloseReason::kMalformed) {
    logAbout(connection, " sent " + describeMalformed(why) + "; closing");
  } else if (why.reason == CloseReason::kFrameTimeout) {
    logAbout(connection, " did not send the rest of a frame within " +
                             std::to_string(loop_.limits().frameTimeout.count()) + " ms; closing");
  }
  std::string dropped;
  // names_ gains entries only through push_back in answerRegister, so a held list is never empty
  // and front() is valid. remove passes this connection's id, so a name another connection holds
  // is left alone.
  auto held = names_.find(connection.id());
  if (held != names_.end()) {
    for (const auto& name : held->second) registry_.remove(name, connection.id());
    dropped = "; dropped " + std::to_string(held->second.size()) + " name(s), first " +
              quoted(held->second.front());
    names_.erase(held);
  }
  logAbout(connection, " disconnected" + dropped);
}

void ManagerServer::onRefused(const ipc::wire::PeerCredentials& peer, ipc::status_t why) {
  logAbout(peer.uid, false,
           "refused a connection of pid " + std::to_string(peer.pid) + ", uid " +
               std::to_string(peer.uid) + ": " + ipc::describeStatus(why));
}

void ManagerServer::onAcceptPaused(ipc::status_t why) {
  logAbout(static_cast<uid_t>(-1), false,
           "cannot accept connections: " + ipc::describeStatus(why) + "; pausing new connections");
}

// Only root and the user the manager runs as may register. Any other peer gets PERMISSION_DENIED
// as its reply status.
bool ManagerServer::mayRegister(const Connection& connection) const {
  return connection.peer().uid == 0 || connection.peer().uid == geteuid();
}

ipc::status_t ManagerServer::answerRegister(Connection& connection, const FrameView& frame) {
  ipc::wire::Registration request;
  ipc::status_t status = ipc::wire::decodeRegisterRequest(frame, &request);
  // Only BAD_PARCEL is handed back to the loop. Any other decode status is answered as a status
  // reply, like a refusal.
  if (status == ipc::BAD_PARCEL) return status;
  if (status == ipc::OK && !mayRegister(connection)) status = ipc::PERMISSION_DENIED;
  if (status == ipc::OK) {
    ServiceEntry entry{request.endpoint, request.handle, connection.id(),
                       ipc::wire::encodeLookupReply({request.endpoint, request.handle})};
    status = registry_.add(request.name, entry);
    // When another connection holds the name and its peer has already hung up, the add is tried
    // once more. Otherwise ALREADY_EXISTS is the reply. find cannot return null here, because
    // ALREADY_EXISTS means the name is present.
    if (status == ipc::ALREADY_EXISTS && dropIfGone(registry_.find(request.name)->owner)) {
      status = registry_.add(request.name, entry);
    }
  }
  if (status == ipc::OK) {
    // A re-registration by the same connection also succeeds and appends the name again. On close,
    // the second remove for it finds nothing.
    names_[connection.id()].push_back(request.name);
    logAbout(connection, " registered " + quoted(request.name) + " at " + request.endpoint +
                             " handle " + std::to_string(request.handle));
  } else {
    logAbout(connection, " refused " + quoted(request.name) + ": " + statusText(status));
  }
  // Every decodable request gets exactly one status frame. OK is returned to the loop whatever
  // that status is.
  ipc::wire::appendStatusReply(status, &connection.outgoing());
  return ipc::OK;
}

// A host that has just exited may still hold its names because its hang-up
// waits behind other events; a host restarting at once must not be refused
// for that. So before refusing a name, look at the holder's socket.
bool ManagerServer::dropIfGone(ConnectionId owner) {
  Connection* holder = loop_.find(owner);
  return holder != nullptr && loop_.closeIfHungUp(*holder);
}

ipc::status_t ManagerServer::answerLookup(Connection& connection, const FrameView& frame) {
  ipc::String16 name;
  if (ipc::wire::decodeLookupRequest(frame, &name) != ipc::OK) return ipc::BAD_PARCEL;
  // Names that break the naming rules are never registered, so they are
  // simply not found.
  const ServiceEntry* entry = registry_.find(name);
  if (verbose_) {
    logAbout(connection, " looked up " + quoted(name) + (entry ? "" : ": not found"));
  }
  std::vector<uint8_t>& replies = connection.outgoing();
  if (entry != nullptr) {
    replies.insert(replies.end(), entry->lookupReply.begin(), entry->lookupReply.end());
  } else {
    ipc::wire::appendStatusReply(ipc::NAME_NOT_FOUND, &replies);
  }
  return ipc::OK;
}

ipc::status_t ManagerServer::answerList(Connection& connection, const FrameView& frame) {
  ipc::String16 after;
  bool fromStart = false;
  if (ipc::wire::decodeListRequest(frame, &after, &fromStart) != ipc::OK) return ipc::BAD_PARCEL;
  bool more = false;
  // A first request passes null and starts at the first name; later requests resume strictly after
  // the last name received. Each page stays within 256 KiB unless a single name is larger, and the
  // more flag tells the client to ask again.
  auto names = registry_.namesAfter(fromStart ? nullptr : &after, kListPageBytes, &more);
  if (verbose_) {
    logAbout(connection, " listed " + std::to_string(names.size()) + " names");
  }
  ipc::wire::appendListReply(names, more, &connection.outgoing());
  return ipc::OK;
}

void ManagerServer::logAbout(uid_t uid, bool privileged, const std::string& text) {
  const auto now = ipc::wire::LogRateLimiter::Clock::now();
  // Lines about privileged connections, and about users still under their rate, are written at
  // once. Any other line is dropped and left for the summary.
  if (privileged || logLimiter_.allow(uid, now)) {
    logLine(text);
    return;
  }
  // reportScheduled_ keeps at most one summary timer pending, however many lines are dropped in
  // the meantime.
  if (reportScheduled_) return;
  if (auto due = logLimiter_.nextReport()) {
    reportScheduled_ = true;
    loop_.schedule(*due, [this] { reportLeftOutLines(); });
  }
}

void ManagerServer::logAbout(const Connection& connection, const std::string& text) {
  logAbout(connection.peer().uid, connection.privileged(), describe(connection) + text);
}

void ManagerServer::reportLeftOutLines() {
  // The flag is cleared first, so the reschedule below, or a later dropped line, can arm a new
  // timer. Each callback writes one summary line with a user's count.
  reportScheduled_ = false;
  logLimiter_.closeWindows(ipc::wire::LogRateLimiter::Clock::now(), [](uid_t uid, size_t lines) {
    logLine("uid " + std::to_string(uid) + ": " + std::to_string(lines) +
            " more line(s) about its connections not logged (at most " +
            std::to_string(ipc::wire::LogRateLimiter::kLinesPerWindow) + " per " +
            std::to_string(ipc::wire::LogRateLimiter::kWindow.count()) + " s)");
  });
  // When the limiter gives a further due time, the timer is armed again. Otherwise reporting waits
  // for the next dropped line.
  if (auto due = logLimiter_.nextReport()) {
    reportScheduled_ = true;
    loop_.schedule(*due, [this] { reportLeftOutLines(); });
  }
}

std::string ManagerServer::describe(const Connection& connection) const {
  return "connection " + std::to_string(connection.id()) + " (pid " +
         std::to_string(connection.peer().pid) + ", uid " + std::to_string(connection.peer().uid) +
         ")";
}

}  // namespace ipcmanager
