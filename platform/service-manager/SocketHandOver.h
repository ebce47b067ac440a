// The listening socket that systemd's socket unit hands to the manager:
// the environment says how many descriptors were passed (LISTEN_FDS, from
// descriptor 3 on) and to which process (LISTEN_PID). The manager takes
// exactly one Unix stream socket that is listening and refuses anything
// else, since serving a socket it cannot answer on, or none at all, would
// leave every client waiting on a queue nobody reads.
#pragma once

#include <string>

namespace ipcmanager {

// The first descriptor passed; the protocol's fixed start.
constexpr int kFirstHandedOverDescriptor = 3;

struct SocketHandOver {
  enum class Outcome {
    kNone,     // LISTEN_FDS is not set: the manager makes its own socket
    kSocket,   // `fd` is the handed-over listener, `address` its name
    kRefused,  // `reason` says why, in one line
  };
  Outcome outcome = Outcome::kNone;
  int fd = -1;          // close-on-exec and non-blocking from now on
  std::string address;  // a path, or "@name" in the abstract namespace
  std::string reason;
};

// Reads LISTEN_FDS and LISTEN_PID, checks them and the descriptor they
// name, and removes them and LISTEN_FDNAMES from the environment whatever
// the outcome, so that no child takes them for its own. LISTEN_FDS must be
// a plain decimal number and LISTEN_PID this process's id.
SocketHandOver takeHandedOverSocket();

}  // namespace ipcmanager
