// The attacks of one hostile unprivileged user on the service manager or a
// service host, shared by hostile_bench (what each attack costs the
// daemons) and soak (the daemons under all of them for minutes). An attack
// runs in the calling process, which is already the attacking user (see
// forkAs), for the time given, and closes what it opened before it
// returns:
//
//   unreadRequests   300 connections sending requests and never reading a
//                    reply (LOOKUPs to the manager, descriptor queries to
//                    the host)
//   partialFrames    300 connections, each sending a frame announced at
//                    the 1 MiB limit and never finishing it
//   connectionChurn  connections opened and closed as fast as they go
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "child_process.h"

namespace hostile {

constexpr uid_t kAttacker = 65534;  // nobody
constexpr int kConnections = 300;

// Runs `body` in a forked copy that has become `uid` (status 120 when it
// cannot) and exits with what `body` returns. Throws when it cannot fork.
std::unique_ptr<testsupport::ForkedCopy> forkAs(uid_t uid, const std::function<int()>& body);

// Kibibytes of a /proc/PID/status field ("VmHWM", "VmRSS"); -1 when the
// process or the field is not there.
double statusKib(pid_t pid, const std::string& field);

// An attack on the daemon listening at `address` (`toHost`: a service host,
// else the manager) for `duration`; returns how many connections it made.
using Attack = int (*)(const std::string& address, bool toHost, std::chrono::milliseconds duration);
int unreadRequests(const std::string& address, bool toHost, std::chrono::milliseconds duration);
int partialFrames(const std::string& address, bool toHost, std::chrono::milliseconds duration);
int connectionChurn(const std::string& address, bool toHost, std::chrono::milliseconds duration);

}  // namespace hostile
