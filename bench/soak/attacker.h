// The soak's hostile user: a process forked as the user `nobody` before the
// soak starts any thread (it runs no program, so nothing on disk needs to
// be readable by that user; the daemons' sockets do). It runs the attacks
// of hostile_attacks.h in turn, against the manager and then the long-lived
// host, each for one second in a child process of its own, until stopped,
// and reports after each attack how many connections it made.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "child_process.h"

namespace soak {

class Attacker {
 public:
  struct Report {
    long attacks = 0;
    long managerConnections = 0;
    long hostConnections = 0;
  };

  Attacker() = default;
  ~Attacker();
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // False when the process cannot be started.
  bool start(const std::string& managerSocket, const std::string& hostEndpoint);
  // Ends the attacks (the running one dies with its parent).
  void stop();
  // Everything reported so far.
  Report report();

 private:
  std::unique_ptr<testsupport::ForkedCopy> process_;
  int reports_ = -1;  // read end of the children's report pipe
  Report report_;
};

}  // namespace soak
