#include "ReadinessNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ipcmanager {

namespace {

constexpr char kNotifySocket[] = "NOTIFY_SOCKET";

}  // namespace

bool ReadinessNotifier::takeFromEnvironment(std::string* error) {
  const char* value = std::getenv(kNotifySocket);
  if (value == nullptr) return true;
  std::string address = value;
  unsetenv(kNotifySocket);
  // sun_path holds a path with its terminating zero, or an abstract name
  // of the same size after its leading zero byte.
  const bool fits = address.size() < sizeof(sockaddr_un{}.sun_path);
  if (address.size() < 2 || (address[0] != '/' && address[0] != '@') || !fits) {
    *error = std::string(kNotifySocket) +
             " must be an absolute path or an abstract \"@name\" of at most " +
             std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes";
    return false;
  }
  address_ = std::move(address);
  return true;
}

ipc::status_t ReadinessNotifier::notify(const std::string& state) const {
  if (!enabled()) return ipc::OK;
  sockaddr_un target{};
  target.sun_family = AF_UNIX;
  std::memcpy(target.sun_path, address_.data(), address_.size());
  socklen_t size = offsetof(sockaddr_un, sun_path) + address_.size();
  if (address_[0] == '@') {
    target.sun_path[0] = '\0';  // abstract: the name's bytes, no terminator
  } else {
    size += 1;  // the path's terminating zero
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ipc::statusFromErrno(errno);
  // Never waits: the manager sends with its termination signals blocked,
  // so a send that waited for room in a queue nobody drains would keep it
  // from serving and from stopping.
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                              reinterpret_cast<const sockaddr*>(&target), size);
  const int error = errno;
  close(fd);
  return sent == static_cast<ssize_t>(state.size()) ? ipc::OK : ipc::statusFromErrno(error);
}

}  // namespace ipcmanager
