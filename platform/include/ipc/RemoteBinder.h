// The proxy of an object that lives in another process (a service host).
// findService() hands these out; a transaction on one travels as a frame to
// the host's socket and waits for the reply frame there. Every proxy in the
// process whose object lives at the same host endpoint shares one
// connection to it; the frame's handle tells the host which object is
// meant. Thread-safe: concurrent transactions take turns on the shared
// connection, each receiving its own reply.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/IBinder.h"

namespace ipc {

class RemoteBinder : public IBinder {
 public:
  // The object `handle` of the host listening at `endpoint`. Connects (or
  // joins the open connection to that host) on the first transaction.
  RemoteBinder(std::string endpoint, int32_t handle);
  ~RemoteBinder() override;

  // A transaction waits at most replyTimeout() (ipc/ReplyTimeout.h), for
  // its turn on the shared connection and its reply together; a host that
  // takes longer fails the call with TIMED_OUT.
  // Once the host has gone (refused the connection or closed it), every
  // later call fails with DEAD_OBJECT without touching the socket. A reply
  // that times out or is malformed ends the connection for every proxy on
  // it; their next calls open a new one. A data parcel that carries an
  // error (a write to it failed) is not sent: the call fails with that
  // error.
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags = 0) override;
  bool isRemote() const override { return true; }

  const std::string& endpoint() const;
  int32_t handle() const;

 private:
  // The object this proxy stands for: its host, the connection in use and
  // what became of it.
  struct Target;
  std::unique_ptr<Target> target_;
};

}  // namespace ipc
