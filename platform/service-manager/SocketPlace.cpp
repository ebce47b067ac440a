/*
 * Works out, and prepares, where a manager puts its own socket file. findSocketPlace looks at the
 * client path without following it, follows one symbolic link owned by root or the manager's user,
 * resolves a relative target against the link's directory, and checks that the target's directory
 * exists or is only one level short. makeSocketDirectory is meant for a place whose
 * directoryMissing is set.
 */
#include "SocketPlace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ipcmanager {

namespace {

// The link's target as written in it; false with errno set on failure.
bool readLink(const std::string& link, size_t size, std::string* target) {
  // One byte beyond the size lstat reported, so a target that fills the whole buffer shows that it
  // was cut short.
  std::vector<char> buffer(size + 1);
  const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
  if (length < 0) return false;
  if (static_cast<size_t>(length) >= buffer.size()) {
    errno = ENAMETOOLONG;  // it grew since lstat(): too long to be a socket address anyway
    return false;
  }
  target->assign(buffer.data(), static_cast<size_t>(length));
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat status{};
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string systemError(int error) { return std::strerror(error); }

}  // namespace

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // A bare name lies in the current directory, and "/s" gives "/" rather than an empty string.
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool findSocketPlace(const std::string& clientPath, uid_t ownUser, SocketPlace* place,
                     std::string* error) {
  *place = SocketPlace{clientPath, "", false};
  struct stat link{};
  // lstat, not stat, so the link itself is examined and not what it points to.
  if (lstat(clientPath.c_str(), &link) != 0) {
    // Nothing at the path is not an error: the path itself stays the place.
    if (errno == ENOENT) return true;
    *error = "cannot look at " + clientPath + ": " + systemError(errno);
    return false;
  }
  if (!S_ISLNK(link.st_mode)) return true;
  if (link.st_uid != 0 && link.st_uid != ownUser) {
    *error = clientPath + " is a symbolic link of uid " + std::to_string(link.st_uid) +
             ", neither root nor this manager's user; not starting";
    return false;
  }
  std::string target;
  if (!readLink(clientPath, static_cast<size_t>(link.st_size), &target)) {
    *error = "cannot read the link " + clientPath + ": " + systemError(errno);
    return false;
  }
  if (target.empty()) {
    *error = "the link " + clientPath + " leads nowhere; not starting";
    return false;
  }
  // A relative target is relative to the link's own directory.
  place->path = target[0] == '/' ? target : directoryOf(clientPath) + "/" + target;
  place->linkedFrom = clientPath;
  const std::string directory = directoryOf(place->path);
  if (isDirectory(directory)) return true;
  // Only one missing level is allowed: for /run/x/y/socket, /run/x must exist when /run/x/y does
  // not.
  if (!isDirectory(directoryOf(directory))) {
    *error = "the link " + clientPath + " leads to " + place->path + ", but neither " + directory +
             " nor its parent exists; not starting";
    return false;
  }
  place->directoryMissing = true;
  return true;
}

int makeSocketDirectory(const SocketPlace& place) {
  const std::string directory = directoryOf(place.path);
  // mkdir's mode is cut by the umask, so chmod sets 0755 afterwards; if chmod fails, the new
  // directory is removed again so none with the wrong mode stays behind.
  if (mkdir(directory.c_str(), 0755) != 0) return -errno;
  if (chmod(directory.c_str(), 0755) != 0) {
    const int failure = errno;
    rmdir(directory.c_str());
    return -failure;
  }
  return 0;
}

}  // namespace ipcmanager
