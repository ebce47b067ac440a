#include "SocketHandOver.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Log.h"
#include "ManagerOptions.h"
#include "UnixSocket.h"

namespace ipcmanager {

namespace {

constexpr char kListenFds[] = "LISTEN_FDS";
constexpr char kListenPid[] = "LISTEN_PID";
constexpr char kListenFdNames[] = "LISTEN_FDNAMES";

// An environment value as one printable line: control characters and
// bytes beyond ASCII as \xNN, at most 40 characters of it.
std::string printable(const std::string& text) {
  constexpr size_t kShown = 40;
  std::string shown = "\"";
  for (size_t i = 0; i < text.size() && i < kShown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      shown += static_cast<char>(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    }
  }
  return shown + (text.size() > kShown ? "...\"" : "\"");
}

// Copies the variable's value and removes it; false when it is not set.
bool takeVariable(const char* name, std::string* value) {
  const char* text = std::getenv(name);
  if (text == nullptr) return false;
  *value = text;
  unsetenv(name);
  return true;
}

SocketHandOver refused(const std::string& reason) {
  SocketHandOver handOver;
  handOver.outcome = SocketHandOver::Outcome::kRefused;
  handOver.reason = "refusing the socket handed over: " + reason;
  return handOver;
}

int socketOption(int fd, int option, int* value) {
  socklen_t size = sizeof *value;
  return getsockopt(fd, SOL_SOCKET, option, value, &size) == 0 ? 0 : -errno;
}

// Checks that `fd` is a listening Unix stream socket and makes it
// close-on-exec and non-blocking. Null when done; otherwise why not, with
// `error` set when a system call failed.
const char* adoptListener(int fd, int* error) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  int type = 0;
  int listening = 0;
  if (fcntl(fd, F_GETFD) < 0) return "is not open";
  // The family from the bound address rather than SO_DOMAIN, which not
  // every emulator the tests run under passes on.
  *error = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? 0 : errno;
  if (*error == ENOTSOCK) {
    *error = 0;
    return "is not a socket";
  }
  if (*error == 0) *error = -socketOption(fd, SO_TYPE, &type);
  if (*error == 0) *error = -socketOption(fd, SO_ACCEPTCONN, &listening);
  if (*error != 0) return "cannot be examined";
  if (address.ss_family != AF_UNIX) return "is not a Unix socket";
  if (type != SOCK_STREAM) return "is not a stream socket";
  if (listening == 0) return "is not listening";
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || !ipc::wire::setNonBlocking(fd)) {
    *error = errno;
    return "cannot be set up";
  }
  return nullptr;
}

// Why the variables hand over no socket to this process, or "".
std::string whyNotForUs(const std::string& fds, bool havePid, const std::string& pid) {
  uint64_t count = 0;
  uint64_t owner = 0;
  if (!parseCount(fds.c_str(), INT32_MAX - kFirstHandedOverDescriptor, &count)) {
    return "LISTEN_FDS=" + printable(fds) + " is not a count of descriptors";
  }
  if (!havePid) return "LISTEN_FDS is set but LISTEN_PID is not";
  if (!parseCount(pid.c_str(), INT32_MAX, &owner)) {
    return "LISTEN_PID=" + printable(pid) + " is not a process id";
  }
  if (owner != static_cast<uint64_t>(getpid())) {
    return "LISTEN_PID=" + pid + " names another process (this one is " + std::to_string(getpid()) +
           ")";
  }
  if (count != 1) {
    return fds + " descriptors (LISTEN_FDS=" + fds +
           "); the manager serves exactly one listening socket";
  }
  return "";
}

// The name the listener is bound to: a path, or "@name" when abstract.
std::string boundAddress(int fd) {
  sockaddr_un address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "?";
  const size_t pathBytes = size > offsetof(sockaddr_un, sun_path)
                               ? static_cast<size_t>(size) - offsetof(sockaddr_un, sun_path)
                               : 0;
  if (pathBytes == 0) return "?";
  if (address.sun_path[0] == '\0') return "@" + std::string(address.sun_path + 1, pathBytes - 1);
  return std::string(address.sun_path, strnlen(address.sun_path, pathBytes));
}

}  // namespace

SocketHandOver takeHandedOverSocket() {
  std::string fds;
  std::string pid;
  std::string names;
  const bool haveFds = takeVariable(kListenFds, &fds);
  const bool havePid = takeVariable(kListenPid, &pid);
  takeVariable(kListenFdNames, &names);
  if (!haveFds) return SocketHandOver();

  const std::string whyNot = whyNotForUs(fds, havePid, pid);
  if (!whyNot.empty()) return refused(whyNot);
  const int fd = kFirstHandedOverDescriptor;
  int error = 0;
  if (const char* why = adoptListener(fd, &error)) {
    std::string reason = "descriptor " + std::to_string(fd) + " " + why;
    if (error != 0) reason += ": " + ipc::describeStatus(ipc::statusFromErrno(error));
    return refused(reason);
  }
  SocketHandOver handOver;
  handOver.outcome = SocketHandOver::Outcome::kSocket;
  handOver.fd = fd;
  handOver.address = boundAddress(fd);
  return handOver;
}

}  // namespace ipcmanager
