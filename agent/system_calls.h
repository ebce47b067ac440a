// The two C library services whose failures and waits the agent's unit
// tests play out: copying a text and waiting for a stop signal. They are
// the agent's own functions, defined in a file of their own, so that the
// tests' linker can replace them (--wrap) by a name the agent owns, however
// the C library names its functions on a given system.
#pragma once

#include <signal.h>
#include <time.h>

extern "C" {

// A heap copy of `text` (strdup), or null when memory runs out.
char *agent_copy_text(const char *text);

// Waits for `delay` with the signal mask set to `mask` during the wait
// only (ppoll without descriptors): returns when a signal that `mask`
// leaves unblocked has been handled, or when the delay has passed.
void agent_wait_for_signal(const struct timespec *delay, const sigset_t *mask);
}
