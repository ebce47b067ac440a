// The soak's clients, each meant for a thread of its own: they pick
// operations at random until `stop` is set, judge every answer against the
// timeline and count the outcome in the tally.
//
// A library client holds its own connection to the manager (its proxies of
// one host share the process's connection to that host). It calls "echo"
// and "calc" of the long-lived host and the echo objects of the hosts that
// come and go (the answer must be the bytes sent, or the sum), looks names
// up (the long-lived host's, the coming and going hosts', one never
// registered) and lists every name (sorted, nothing that must be absent,
// everything that must be there).
//
// The tool client runs the `service` program as a whole process: `check
// echo`, `call calc 1 i32 A i32 B` and `list`, each judged by its output.
#pragma once

#include <atomic>

#include "tally.h"
#include "timeline.h"

namespace soak {

void runLibraryClient(const Timeline& timeline, Tally& tally, const std::atomic<bool>& stop,
                      unsigned seed);
void runToolClient(const Timeline& timeline, Tally& tally, const std::atomic<bool>& stop,
                   unsigned seed);

}  // namespace soak
