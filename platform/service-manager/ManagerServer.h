// The service manager: the directory protocol (REGISTER, LOOKUP, LIST)
// served on the platform's serving loop, which enforces every connection
// limit. It logs one line per event on standard error; lines about one
// user's connections are rate-limited (see LogRateLimiter), except for
// root's and its own user's.
#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "LogRateLimiter.h"
#include "ServiceRegistry.h"
#include "ServingLoop.h"
#include "SocketPlace.h"

namespace ipcmanager {

class ManagerServer : public ipc::wire::FrameHandler {
 public:
  ManagerServer(std::string socketPath, bool verbose, const ipc::wire::ServingLimits& limits);
  // Closes every connection, and removes the socket that start() made, if
  // it is still the one there (not one bound in its place since), and the
  // directory made for it, if empty.
  ~ManagerServer() override;

  // Binds the socket (replacing a stale one that nobody answers on) at the
  // path, or where the path leads when it is a symbolic link, making the
  // link's missing last directory (SocketPlace.h). False, with a log line,
  // when it cannot or another manager is there.
  bool start();
  // Serves `listener` instead, a listening socket that systemd handed over
  // (SocketHandOver.h), bound to the path the server was made with. Its
  // file is systemd's: it is never created, renamed or removed here, so
  // connections made while no manager runs wait in its queue for the
  // next one. False, with a log line, when it cannot.
  bool startOn(int listener);
  // Serves until `signalFd` (a signalfd) becomes readable. OK, or the
  // system's error when the loop fails.
  ipc::status_t run(int signalFd);

  // FrameHandler
  ipc::status_t onFrame(ipc::wire::Connection& connection,
                        const ipc::wire::FrameView& frame) override;
  void appendStatusFrame(ipc::status_t status, std::vector<uint8_t>* out) override;
  void onOpened(ipc::wire::Connection& connection) override;
  void onClosed(ipc::wire::Connection& connection, const ipc::wire::CloseEvent& why) override;
  void onRefused(const ipc::wire::PeerCredentials& peer, ipc::status_t why) override;
  void onAcceptPaused(ipc::status_t why) override;

 private:
  bool openLoop();
  bool serve(int listener, const std::string& how);
  bool removeStaleSocket(const SocketPlace& place);
  int listenAtomically(const std::string& bindPath);
  // The listening socket at `place`, made with its directory if missing;
  // -1, with a log line, when it cannot be.
  int makeSocket(const SocketPlace& place);
  ipc::status_t answerRegister(ipc::wire::Connection& connection,
                               const ipc::wire::FrameView& frame);
  ipc::status_t answerLookup(ipc::wire::Connection& connection, const ipc::wire::FrameView& frame);
  ipc::status_t answerList(ipc::wire::Connection& connection, const ipc::wire::FrameView& frame);
  bool mayRegister(const ipc::wire::Connection& connection) const;
  // Closes the connection `owner` when its peer has hung up; true if so.
  bool dropIfGone(ConnectionId owner);

  // Writes a line about a peer of `uid` unless that user is over its log
  // rate; the lines left out are summarised once the window is over.
  void logAbout(uid_t uid, bool privileged, const std::string& text);
  void logAbout(const ipc::wire::Connection& connection, const std::string& text);
  void reportLeftOutLines();
  std::string describe(const ipc::wire::Connection& connection) const;

  const std::string socketPath_;
  const bool verbose_;
  ipc::wire::ServingLoop loop_;
  bool ownsSocketFile_ = false;
  std::string socketFile_;  // where start() made the socket
  dev_t socketDevice_ = 0;  // and which file it is
  ino_t socketInode_ = 0;
  std::string madeDirectory_;  // the directory start() made for it; empty if none
  ServiceRegistry registry_;
  std::unordered_map<ConnectionId, std::vector<ipc::String16>> names_;  // held per connection
  ipc::wire::LogRateLimiter logLimiter_;
  bool reportScheduled_ = false;
};

}  // namespace ipcmanager
