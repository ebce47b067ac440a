/*
 * Defines the shared agent state; every value starts null or zero.
 */
#include "agent_state.h"

char *passkey = nullptr;
int reply_delay = 0;
int reject_all = 0;
volatile sig_atomic_t stop_requested = 0;
int agent_terminated = 0;
