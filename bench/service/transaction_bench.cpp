// The library's client calls, in this process: the echo round trip and
// the parts that one entry of `service list` is made of. The parts are
// reported also as "round_trips": their time over the mean of echo round
// trips timed in a batch just before and just after their loop. (Timing
// one round trip after every iteration instead would distort both: a
// client that alternates between peers pays wake-ups that neither pays
// in a loop of its own.)
#include <chrono>
#include <functional>

#include "benchmark_failures.h"
#include "echo_round_trip.h"
#include "ipc/IServiceManager.h"
#include "ipc/Parcel.h"
#include "ipc/RemoteBinder.h"
#include "service_benchmarks.h"

namespace servicebench {

namespace {

using Clock = std::chrono::steady_clock;

const ipc::String16& listedName() {
  static const ipc::String16 name("extra-500");
  return name;
}

// The descriptor query, on `binder`; true when it was answered.
bool queryDescriptor(const ipc::sp<ipc::IBinder>& binder) {
  ipc::Parcel reply;
  return binder != nullptr && binder->sendTransaction(ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION,
                                                      ipc::Parcel(), &reply) == ipc::OK;
}

// Round trips in each yardstick batch, before and after the loop.
constexpr int kYardstickBatch = 2000;

// Runs `work` once per iteration; a failed `work` ends the benchmark with
// `failure`.
void timeAgainstRoundTrip(benchmark::State& state, const std::function<bool()>& work,
                          const char* failure) {
  EchoYardstick yardstick;
  if (yardstick.measure(kYardstickBatch) <= 0) {
    benchsupport::fail(state, "the echo transaction failed");
    return;
  }
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!work()) {
      benchsupport::fail(state, failure);
      return;
    }
  }
  const double perIteration = std::chrono::duration<double>(Clock::now() - start).count() /
                              static_cast<double>(state.iterations());
  if (yardstick.measure(kYardstickBatch) <= 0) {
    benchsupport::fail(state, "the echo transaction failed");
    return;
  }
  state.counters["round_trips"] = perIteration / yardstick.meanSeconds();
}

}  // namespace

// The second half of what `service list` does per service, alone (the
// first, a lookup, is ipc_bench's ManagerLookups): a fresh
// proxy (as every lookup hands out) asked for its descriptor. It joins the
// connection to the host that the yardstick's proxy keeps open, so this
// is one transaction plus the proxy's making and the registry's acquire
// and release.
void FreshProxyDescriptor(benchmark::State& state) {
  const ipc::sp<ipc::IBinder> found = findEcho();
  if (found == nullptr || !found->isRemote()) {
    benchsupport::fail(state, "echo is not a remote object");
    return;
  }
  const auto* echo = static_cast<const ipc::RemoteBinder*>(found.get());
  timeAgainstRoundTrip(
      state,
      [&] {
        return queryDescriptor(ipc::make<ipc::RemoteBinder>(echo->endpoint(), echo->handle()));
      },
      "the descriptor query failed");
}

// All `service list` does for one service, without the process and the
// printing: look the name up, ask the fresh proxy for its descriptor (on
// the connection to the host its predecessors left open) and drop it.
void ListEntryInProcess(benchmark::State& state) {
  const ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  timeAgainstRoundTrip(
      state,
      [&] { return manager != nullptr && queryDescriptor(manager->findService(listedName())); },
      "the lookup or the descriptor query failed");
}

// The same two round trips with the descriptor asked of one proxy held
// for the whole loop. The gap to ListEntryInProcess is what a fresh proxy
// per entry costs on top of its transaction.
void ListEntryHeldProxy(benchmark::State& state) {
  const ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  const ipc::sp<ipc::IBinder> held =
      manager == nullptr ? nullptr : manager->findService(listedName());
  timeAgainstRoundTrip(
      state,
      [&] {
        return held != nullptr && manager->findService(listedName()) != nullptr &&
               queryDescriptor(held);
      },
      "the lookup or the descriptor query failed");
}

}  // namespace servicebench
