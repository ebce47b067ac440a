// Keeps the benchmark and every process it starts on one CPU.
//
// Why: on a small virtual machine an idle virtual CPU is slow to wake, so
// a request/reply exchange between processes on two CPUs costs anything
// from 5 to 70 us depending on where the scheduler happens to place the
// two ends, and the placement changes during a run. On one CPU every
// exchange costs two context switches, every time, which is what the
// ratios of this benchmark are meant to compare. Call before any process
// is started (children inherit the affinity).
#pragma once

namespace servicebench {

// Restricts this process to the lowest-numbered CPU it may run on.
// Returns that CPU, or -1 when the affinity cannot be changed (the run
// then goes on unpinned).
int pinToOneCpu();

}  // namespace servicebench
