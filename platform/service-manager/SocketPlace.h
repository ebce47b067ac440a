// Where a manager that makes its own socket puts the socket file for the
// path its clients connect to.
//
// The path itself, normally. When the path is a symbolic link (the one
// tmpfiles.d makes from the clients' default path to the socket unit's
// socket, /run/service-manager.socket -> /run/service-manager/socket), the
// manager makes its socket where the link leads, so that clients reaching
// the link reach it, the link stays as the package made it, and systemd
// finds its own path free once the manager ends. Only a link of root or of
// the manager's own user is followed: a link someone else planted must not
// steer a privileged manager into making or removing files elsewhere. One
// link is followed; what it leads to is checked like the path itself
// (ManagerServer: a socket, or nothing).
#pragma once

#include <sys/types.h>

#include <string>

namespace ipcmanager {

struct SocketPlace {
  std::string path;        // where the socket file is made
  std::string linkedFrom;  // the link that leads there; empty when none
  // The directory `path` lies in does not exist yet; its parent does.
  // makeSocketDirectory() makes it.
  bool directoryMissing = false;
};

// The place for `clientPath`, which must be absolute; false with the
// reason in `*error` (one line) when the path is a link of another user, a
// link that leads nowhere usable (an empty target, one whose directory
// cannot be made because its parent does not exist either), or cannot be
// looked at. `ownUser` is the manager's effective user.
[[nodiscard]] bool findSocketPlace(const std::string& clientPath, uid_t ownUser, SocketPlace* place,
                                   std::string* error);

// The directory of `path`, without the last slash: "/run/a" for "/run/a/s".
std::string directoryOf(const std::string& path);

// Makes the missing directory of `place.path` with mode 0755 whatever the
// umask (every local user must reach the socket in it, as the socket unit's
// DirectoryMode gives). 0, or -errno.
[[nodiscard]] int makeSocketDirectory(const SocketPlace& place);

}  // namespace ipcmanager
