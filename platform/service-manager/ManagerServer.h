// The service manager's event loop: one thread, non-blocking sockets, one
// epoll set. Requests are answered in the order they arrive on each
// connection; a connection that stops reading its replies is no longer read
// from (backpressure) while every other connection goes on being served.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BufferedConnection.h"
#include "Poller.h"
#include "ServiceRegistry.h"
#include "UnixSocket.h"

namespace ipcmanager {

class ManagerServer {
 public:
  ManagerServer(std::string socketPath, bool verbose)
      : socketPath_(std::move(socketPath)), verbose_(verbose) {}
  ~ManagerServer();  // closes every connection and removes the socket

  // Binds the socket (replacing a stale one that nobody answers on).
  // False, with a log line, when it cannot or another manager is there.
  bool start();
  // Serves until `signalFd` (a signalfd) becomes readable.
  void run(int signalFd);

 private:
  struct Connection {
    ConnectionId id;
    ipc::wire::PeerCredentials peer;
    std::unique_ptr<ipc::wire::BufferedConnection> socket;
    std::vector<ipc::String16> names;  // held by this connection
  };

  bool removeStaleSocket();
  int listenAtomically();
  void acceptConnections();
  void serve(int fd, uint32_t events);
  // False when the connection must close (malformed input).
  bool answerFrames(Connection& connection);
  bool answerFrame(Connection& connection, const ipc::wire::Frame& frame);
  bool answerRegister(Connection& connection, const ipc::wire::Frame& frame);
  bool answerLookup(Connection& connection, const ipc::wire::Frame& frame);
  bool answerList(Connection& connection, const ipc::wire::Frame& frame);
  bool refuseMalformed(Connection& connection, ipc::status_t status, const std::string& why);
  bool mayRegister(const Connection& connection) const;
  // Closes the connection `owner` when its peer has hung up; true if so.
  bool dropIfGone(ConnectionId owner);
  void updateInterest(Connection& connection);
  void close(int fd);
  void resumeListening();
  std::string describe(const Connection& connection) const;

  const std::string socketPath_;
  const bool verbose_;
  ipc::wire::Poller poller_;
  int listener_ = -1;
  bool listenerPaused_ = false;
  std::chrono::steady_clock::time_point resumeListeningAt_{};
  ConnectionId nextId_ = 1;
  std::map<int, Connection> connections_;
  ServiceRegistry registry_;
};

}  // namespace ipcmanager
