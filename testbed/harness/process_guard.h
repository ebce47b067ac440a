// Ties every process a test or a benchmark starts to the life of the
// process that started it, however that one ends (SIGKILL included).
//
// On first use two small copies of this process are forked. The anchor
// leads a process group and only sleeps: every program the harness starts
// joins its group before it runs its first instruction, and so does
// everything those programs start in turn (a shell's commands, the program
// `setpriv` runs) unless it leaves the group itself. The watcher holds no
// descriptor but the read end of a pipe whose write end this process
// holds, and waits. When this process is gone (the pipe reports the end
// of every writer, or the watcher finds itself handed to another parent)
// the watcher kills the whole group, anchor included, and goes on killing
// it until the programs whose start was under way have joined it too
// (each closes its copy of the pipe just before it runs).
//
// Unlike a parent-death signal, the tie does not depend on which thread
// started a program, nor does a change of user (`setpriv`) undo it.
#pragma once

#include <sys/types.h>

namespace testsupport {

// The anchor's process group, starting the anchor and the watcher on first
// use. Throws std::runtime_error when they cannot be started.
pid_t guardedGroup();

// fork() for a copy of this process (a stand-in peer, a process run as
// another user): the copy joins the anchor's group, so that it dies with
// this process too, and closes its copy of the watcher's pipe, so that
// the watcher learns at once when this process ends. Returns what fork()
// returns.
pid_t forkTiedCopy();

}  // namespace testsupport
