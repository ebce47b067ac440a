// The limits a serving loop enforces (the service manager's and every
// service host's), with their defaults. docs/ipc.md, docs/security.md and
// service-manager(8) describe each; the manager's command line can change
// the per-user and total ones.
//
// "Unprivileged" peers are every user but root and the server's own user:
// those two are trusted (they are the ones who may register names) and
// only the per-connection limits apply to them.
#pragma once

#include <chrono>
#include <cstddef>

namespace ipc::wire {

struct ServingLimits {
  // Connections one unprivileged user may hold open at once. The next one
  // is answered LIMIT_EXCEEDED and closed.
  size_t connectionsPerUser = 256;
  // Connections all unprivileged users together may hold open at once
  // (kept below the process's descriptor limit, with room to spare for
  // privileged peers).
  size_t connections = 4096;
  // Bytes one unprivileged user's connections may hold in the server
  // (requests not yet read whole, replies not yet taken). Past it, the
  // server stops reading that user's connections until they shrink.
  size_t bufferBytesPerUser = size_t{16} << 20;
  // The same for all unprivileged users together.
  size_t bufferBytes = size_t{48} << 20;
  // Replies a connection has left unread, past which the server stops
  // reading its requests (any peer).
  size_t unreadRepliesPerConnection = size_t{1} << 20;
  // A frame must arrive whole within this time of its first byte; a
  // connection that stalls in the middle of one is answered TIMED_OUT and
  // closed (any peer).
  std::chrono::milliseconds frameTimeout{10000};
};

// Descriptors kept free of unprivileged peers' connections: for privileged
// peers (hosts registering their names, the host's link to the manager)
// and for the process's own files.
constexpr size_t kReservedDescriptors = 64;

// Raises the process's soft descriptor limit to its hard limit (a server
// that counts connections per user needs the descriptors; nothing here
// uses select()) and returns the soft limit in force afterwards.
size_t raiseDescriptorLimit();
// `limits` with `connections` lowered, if need be, to what the current
// descriptor limit leaves after kReservedDescriptors.
ServingLimits fitToDescriptorLimit(ServingLimits limits);

}  // namespace ipc::wire
