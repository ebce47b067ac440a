// Thin helpers over AF_UNIX stream sockets. An address is either a
// filesystem path or, when it starts with '@', a name in the abstract
// namespace (the '@' stands for the leading zero byte). Every descriptor is
// close-on-exec; failures return -errno.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ipc::wire {

// The longest address that fits in sockaddr_un (107 bytes).
size_t maxAddressLength();

// A blocking connected socket whose reads and writes, and the connecting
// itself (which waits while the listener's queue is full), give up after
// `ioTimeout` (zero: never).
[[nodiscard]] int connectTo(const std::string& address, std::chrono::milliseconds ioTimeout);
// A non-blocking connected socket; never waits: -EAGAIN when the listener's
// queue is full.
[[nodiscard]] int connectNonBlocking(const std::string& address);
// Sets how long one blocking read and one blocking write may wait (at
// least 1 ms; zero: forever). False on failure.
[[nodiscard]] bool setIoTimeout(int fd, std::chrono::milliseconds timeout);
// A non-blocking listening socket. A path address must not exist yet.
[[nodiscard]] int listenOn(const std::string& address, int backlog);
// Accepts one pending connection as a non-blocking socket, or -errno.
[[nodiscard]] int acceptFrom(int listener);
// Sends what the socket takes now, without blocking and without SIGPIPE:
// the bytes taken (0 when it is full), or -errno.
[[nodiscard]] ssize_t sendWithoutBlocking(int fd, const uint8_t* bytes, size_t size);

struct PeerCredentials {
  pid_t pid = -1;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};
// The credentials the kernel recorded for the peer when it connected; 0, or
// -errno.
[[nodiscard]] int peerCredentials(int fd, PeerCredentials* credentials);

[[nodiscard]] bool setNonBlocking(int fd);

}  // namespace ipc::wire
