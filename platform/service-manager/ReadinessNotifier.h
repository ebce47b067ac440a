// Tells systemd how the manager stands (a unit of Type=notify): one
// datagram of NAME=VALUE lines to the Unix socket named by NOTIFY_SOCKET,
// "READY=1" once connections are accepted and "STOPPING=1" on the way
// out. Without NOTIFY_SOCKET nothing is sent.
#pragma once

#include <string>

#include "ipc/Status.h"

namespace ipcmanager {

class ReadinessNotifier {
 public:
  // Reads NOTIFY_SOCKET and removes it from the environment, so that no
  // child takes it for its own. False, with the reason in `*error`, when
  // it is set but names no usable address: an absolute path, or "@name"
  // in the abstract namespace, that fits a Unix socket address.
  [[nodiscard]] bool takeFromEnvironment(std::string* error);

  bool enabled() const { return !address_.empty(); }
  // Sends `state` (lines such as "READY=1\nSTATUS=...") as one datagram,
  // without ever waiting. OK when sent or when notification is not
  // enabled; the system's error otherwise: EAGAIN when the socket's queue
  // is full, ENOENT or ECONNREFUSED when nothing is bound there,
  // EPROTOTYPE when it is no datagram socket.
  [[nodiscard]] ipc::status_t notify(const std::string& state) const;

 private:
  std::string address_;
};

}  // namespace ipcmanager
