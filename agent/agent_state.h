// The agent's process-wide state. The driver writes `passkey`,
// `reply_delay` and `reject_all` before the dispatch loop starts and never
// changes them afterwards; the request handler and the termination watch
// read them. The two flags start at 0 and only ever go from 0 to 1.
#pragma once

#include <signal.h>

// Text of the first operand, a heap copy owned by the driver; null until
// the command line has been read. While null, PIN-code and passkey
// requests are left unhandled.
extern char *passkey;

// Whole seconds to hold PIN-code, passkey and confirmation answers; 0 (and
// any negative value) answers at once.
extern int reply_delay;

// Non-zero: PIN-code, passkey, confirmation and authorization requests are
// refused. Cancel and Release never are.
extern int reject_all;

// Set to 1 by the SIGTERM/SIGINT handler, hence volatile sig_atomic_t: the
// handler may store to it safely and every reader sees the store.
extern volatile sig_atomic_t stop_requested;

// Set to 1 when the daemon releases the agent or leaves the bus; the
// driver then skips UnregisterAgent.
extern int agent_terminated;
