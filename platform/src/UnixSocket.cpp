/*
 * Wraps AF_UNIX stream sockets: address encoding, connecting, listening, accepting, non-blocking
 * sends and peer credentials. Functions that return a descriptor return -errno on failure, so the
 * error travels in the return value. Every socket they create is close-on-exec. An address
 * starting with '@' names the abstract namespace; any other address is a filesystem path.
 */
#include "UnixSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SystemCallSeams.h"

namespace ipc::wire {

namespace {

// Fills `address` and returns the length to pass to bind/connect, or 0 when
// `text` is empty or too long.
socklen_t toSockaddr(const std::string& text, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The zeroing above supplies the terminating NUL, which is why one byte of sun_path is kept
  // spare; a length of 0 marks the address invalid.
  if (text.empty() || text.size() > maxAddressLength()) return 0;
  std::memcpy(address->sun_path, text.data(), text.size());
  if (text[0] == '@') {
    // Abstract names are counted, not NUL-terminated.
    address->sun_path[0] = '\0';
    // For example, "@svc" passes offsetof(sun_path) + 4: the leading NUL followed by the three
    // name bytes.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size());
  }
  return static_cast<socklen_t>(sizeof *address);
}

}  // namespace

size_t maxAddressLength() { return sizeof(sockaddr_un::sun_path) - 1; }

bool setIoTimeout(int fd, std::chrono::milliseconds timeout) {
  if (timeout.count() > 0 && timeout < std::chrono::milliseconds(1)) {
    timeout = std::chrono::milliseconds(1);
  }
  timeval value{};
  // 1500 ms becomes 1 s and 500000 µs; a zero timeval turns the timeout off.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000);
  // One timeout serves both directions; the result is false if either call fails, with errno left
  // from the failing call.
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) == 0 &&
         setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0;
}

namespace {

// A new socket connected to `address`, blocking or not; -errno on failure.
int connectSocket(const std::string& address, int flags, std::chrono::milliseconds ioTimeout) {
  sockaddr_un sockaddr;
  socklen_t length = toSockaddr(address, &sockaddr);
  if (length == 0) return -EINVAL;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  if (fd < 0) return -errno;
  // A zero timeout leaves the socket without I/O timeouts.
  if (ioTimeout.count() > 0 && !setIoTimeout(fd, ioTimeout)) {
    int error = errno;
    close(fd);
    return -error;
  }
  int result;
  do {
    result = connect(fd, reinterpret_cast<const struct sockaddr*>(&sockaddr), length);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // A blocking connect that waited out its timeout for room in the
    // listener's queue reports EAGAIN.
    int error = errno == EAGAIN && flags == 0 ? ETIMEDOUT : errno;
    close(fd);
    return -error;
  }
  return fd;
}

}  // namespace

int connectTo(const std::string& address, std::chrono::milliseconds ioTimeout) {
  return connectSocket(address, 0, ioTimeout);
}

int connectNonBlocking(const std::string& address) {
  return connectSocket(address, SOCK_NONBLOCK, std::chrono::milliseconds(0));
}

int listenOn(const std::string& address, int backlog) {
  sockaddr_un sockaddr;
  socklen_t length = toSockaddr(address, &sockaddr);
  if (length == 0) return -EINVAL;
  // Listening sockets are non-blocking, so an accept on an empty queue returns at once instead of
  // waiting.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -errno;
  if (bind(fd, reinterpret_cast<const struct sockaddr*>(&sockaddr), length) < 0 ||
      listen(fd, backlog) < 0) {
    int error = errno;
    close(fd);
    return -error;
  }
  return fd;
}

int acceptFrom(int listener) {
  // The call goes through ipc_accept4 so that tests can fail it; the accepted socket is
  // non-blocking and close-on-exec.
  int fd = ipc_accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  return fd < 0 ? -errno : fd;
}

ssize_t sendWithoutBlocking(int fd, const uint8_t* bytes, size_t size) {
  while (true) {
    // MSG_NOSIGNAL turns writing to a closed peer into EPIPE instead of SIGPIPE.
    const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    // A full socket buffer is reported as 0 bytes sent, meaning try later, so only a negative
    // result is an error.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno != EINTR) return -errno;
  }
}

int peerCredentials(int fd, PeerCredentials* credentials) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // SO_PEERCRED reports the credentials the peer process had when it connected.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) < 0) return -errno;
  credentials->pid = peer.pid;
  credentials->uid = peer.uid;
  credentials->gid = peer.gid;
  return 0;
}

bool setNonBlocking(int fd) {
  // Only O_NONBLOCK is added; the descriptor's other status flags are kept.
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace ipc::wire
