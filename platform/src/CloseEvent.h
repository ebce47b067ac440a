// Why a connection of a serving loop ended, as its handler is told.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/Status.h"

namespace ipc::wire {

enum class CloseReason {
  kPeerClosed,    // the peer closed it (or reset it: `error` says so)
  kMalformed,     // a malformed frame (`status`, `detail` say which)
  kFrameTimeout,  // a frame did not arrive whole in time
  kByServer,      // the handler or the owner closed it
  kLoopFailed,    // the loop could not go on serving it (`error` says why)
};

struct CloseEvent {
  CloseReason reason = CloseReason::kByServer;
  status_t status = OK;    // kMalformed, kFrameTimeout, kLoopFailed: what the peer was told
  int error = 0;           // kPeerClosed, kLoopFailed: the errno behind it (0 for EOF)
  uint32_t frameType = 0;  // kMalformed by the handler: the type of the frame it refused
  std::string detail;      // kMalformed in the framing itself: what was wrong

  static CloseEvent peerClosed(int error = 0) {
    CloseEvent why;
    why.reason = CloseReason::kPeerClosed;
    why.error = error;
    return why;
  }
};

}  // namespace ipc::wire
