// The benchmarks of service_bench, registered by main() in the order
// listed here. Each benchmark that reports a ratio measures its yardstick
// (echo round trips, dbus-send calls) in alternation with its work, so a
// ratio never mixes figures taken under different machine loads.
#pragma once

#include <benchmark/benchmark.h>

namespace servicebench {

// The library client, in this process (transaction_bench.cpp). The echo
// round trip alone and the manager's lookups are ipc_bench's.
void FreshProxyDescriptor(benchmark::State& state);
void ListEntryInProcess(benchmark::State& state);
void ListEntryHeldProxy(benchmark::State& state);

// The same shape on bare sockets and trivial peers (floor_bench.cpp).
void BareTwoPeersFloor(benchmark::State& state);
void BareListEntryFloor(benchmark::State& state);

// `service list` as a whole process, and the floor under it: the same
// exchanges and lines by a client with nothing of the library's client
// path (list_bench.cpp).
void ServiceList(benchmark::State& state);
void ListFloorProcess(benchmark::State& state);

// Whole processes side by side (check_bench.cpp).
void TrueProcess(benchmark::State& state);
void DbusSendNameHasOwner(benchmark::State& state);
void ServiceCheckEcho(benchmark::State& state);
void ServiceCheckEchoVsTrue(benchmark::State& state);

}  // namespace servicebench
