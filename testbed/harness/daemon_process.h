// Long-running helper processes of a benchmark (the service manager, the
// service host, the message bus). Each one is tied to the process that
// started it: it receives SIGTERM when that process dies, however it dies,
// so an interrupted run leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

// Starts argv[0] (looked up in PATH when it has no slash) with standard
// input from /dev/null and standard output and error appended to
// `logFile`. Returns the process id, or -1 when fork fails. Must be called
// from the main thread: the tie is to the calling thread.
pid_t startDaemon(const std::vector<std::string>& argv, const std::string& logFile);

// Sends SIGTERM and reaps the process; SIGKILL after two seconds if it is
// still running. Does nothing for pid <= 0.
void stopDaemon(pid_t pid);

}  // namespace testsupport
