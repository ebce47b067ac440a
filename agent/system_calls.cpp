#include "system_calls.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>

extern "C" {

char *agent_copy_text(const char *text) { return strdup(text); }

void agent_wait_for_signal(const struct timespec *delay, const sigset_t *mask) {
  // Its result is of no interest: the signal and the timeout both end the
  // wait.
  (void)ppoll(nullptr, 0, delay, mask);
}
}
