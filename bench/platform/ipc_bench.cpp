// Benchmarks of the object-IPC platform against a private service-manager
// and sample-services (10,000 registered names), started by main() on a
// socket in a temporary directory:
//
//   BareSocketPingPong   the floor: the same bytes a transaction moves, as a
//                        write/read ping-pong over an AF_UNIX socket pair
//                        between two processes
//   EchoTransaction      a small parcel to "echo" and back through the
//                        library (target: at most 1.3x the ping-pong)
//   ManagerLookups       100 client threads, each with its own connection,
//                        each making 1,000 lookups; "failures" must be 0
//   EnumerateServices    listing the 10,000 names
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "benchmark_failures.h"
#include "child_process.h"
#include "ipc/IServiceManager.h"
#include "ipc/Parcel.h"

namespace {

constexpr int kExtraNames = 9997;  // with echo, calc and mute: 10,000 names
constexpr size_t kLookupClients = 100;
constexpr int kLookupsPerClient = 1000;

ipc::Parcel smallParcel() {
  ipc::Parcel parcel;
  parcel.writeInterfaceToken(ipc::String16("demo.IEcho"));
  parcel.writeInt32(42);
  return parcel;
}

// Bytes on the wire per direction for smallParcel(): frame header,
// transaction header (or reply status) and the parcel.
size_t transactionFrameSize() { return 12 + 12 + smallParcel().dataSize(); }

bool readFully(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = read(fd, buffer + done, size - done);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

struct Platform {
  std::string directory;
  pid_t pingPongPeer = -1;
  int pingPongSocket = -1;
  std::unique_ptr<testsupport::ChildProcess> manager;
  std::unique_ptr<testsupport::ChildProcess> host;
};
Platform platform;

// The echoing peer of the ping-pong: a forked process that sends back
// every message of `size` bytes.
// False when the socket pair cannot be made.
bool startPingPongPeer(size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
  platform.pingPongPeer = fork();
  if (platform.pingPongPeer == 0) {
    close(pair[0]);
    std::vector<char> buffer(size);
    while (readFully(pair[1], buffer.data(), size)) {
      if (write(pair[1], buffer.data(), size) != static_cast<ssize_t>(size)) break;
    }
    _exit(0);
  }
  close(pair[1]);
  platform.pingPongSocket = pair[0];
  return true;
}

template <typename Condition>
bool waitFor(Condition condition) {
  for (int i = 0; i < 2000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool startPlatform() {
  char pattern[] = "/tmp/ipc-bench-XXXXXX";
  if (!mkdtemp(pattern)) return false;
  platform.directory = pattern;
  std::string socketPath = platform.directory + "/manager.socket";
  if (setenv(ipc::kServiceManagerSocketVariable, socketPath.c_str(), 1) != 0) return false;
  platform.manager = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{testsupport::binaryPath("service-manager")},
      testsupport::Environment{},
      testsupport::ProcessOptions(testsupport::Output::kLog, platform.directory + "/manager.log"));
  if (!waitFor([] { return ipc::defaultServiceManager() != nullptr; })) return false;
  platform.host = std::make_unique<testsupport::ChildProcess>(
      std::vector<std::string>{testsupport::binaryPath("sample-services"), "--extra",
                               std::to_string(kExtraNames)},
      testsupport::Environment{},
      testsupport::ProcessOptions(testsupport::Output::kLog, platform.directory + "/host.log"));
  return waitFor(
      [] { return ipc::defaultServiceManager()->enumerateServices().size() == kExtraNames + 3; });
}

void stopPlatform() {
  for (auto* daemon : {&platform.host, &platform.manager}) {
    if (*daemon) (*daemon)->stop(std::chrono::milliseconds(2000));
    daemon->reset();
  }
  // Its socket closed, the peer's read fails and it ends.
  if (platform.pingPongSocket >= 0) close(platform.pingPongSocket);
  if (platform.pingPongPeer > 0) waitpid(platform.pingPongPeer, nullptr, 0);
  std::error_code ignored;
  if (!platform.directory.empty()) std::filesystem::remove_all(platform.directory, ignored);
}

void BareSocketPingPong(benchmark::State& state) {
  size_t size = transactionFrameSize();
  std::vector<char> buffer(size, 'x');
  for (auto _ : state) {
    if (write(platform.pingPongSocket, buffer.data(), size) != static_cast<ssize_t>(size) ||
        !readFully(platform.pingPongSocket, buffer.data(), size)) {
      benchsupport::fail(state, "the ping-pong peer went away");
      break;
    }
  }
  state.counters["bytes_each_way"] = static_cast<double>(size);
}
BENCHMARK(BareSocketPingPong)->UseRealTime();

void EchoTransaction(benchmark::State& state) {
  ipc::sp<ipc::IBinder> echo = ipc::defaultServiceManager()->findService(ipc::String16("echo"));
  ipc::Parcel data = smallParcel();
  ipc::Parcel reply;
  for (auto _ : state) {
    if (echo->sendTransaction(1, data, &reply) != ipc::OK || reply.dataSize() != data.dataSize()) {
      benchsupport::fail(state, "the echo transaction failed");
      break;
    }
  }
  state.counters["bytes_each_way"] = static_cast<double>(transactionFrameSize());
}
BENCHMARK(EchoTransaction)->UseRealTime();

std::atomic<int64_t> lookupFailures{0};

void ManagerLookups(benchmark::State& state) {
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  const ipc::String16 names[] = {ipc::String16("echo"), ipc::String16("extra-5000"),
                                 ipc::String16("calc")};
  int64_t failures = 0;
  size_t next = 0;
  for (auto _ : state) {
    if (!manager || manager->findService(names[next++ % 3]) == nullptr) ++failures;
  }
  lookupFailures += failures;
  state.SetItemsProcessed(state.iterations());
  state.counters["failures"] = static_cast<double>(failures);  // summed over the threads
}
BENCHMARK(ManagerLookups)->Threads(kLookupClients)->Iterations(kLookupsPerClient)->UseRealTime();

void EnumerateServices(benchmark::State& state) {
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  size_t count = 0;
  for (auto _ : state) count = manager->enumerateServices().size();
  if (count != kExtraNames + 3) benchsupport::fail(state, "not every name was listed");
  state.counters["names"] = static_cast<double>(count);
}
BENCHMARK(EnumerateServices)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (!startPingPongPeer(transactionFrameSize()) || !startPlatform()) {
    std::fprintf(stderr, "ipc_bench: the service manager or sample-services did not start\n");
    stopPlatform();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  std::fprintf(stderr, "ipc_bench: lookup failures in total: %lld\n",
               static_cast<long long>(lookupFailures.load()));
  stopPlatform();
  benchmark::Shutdown();
  return lookupFailures.load() == 0 ? 0 : 1;
}
