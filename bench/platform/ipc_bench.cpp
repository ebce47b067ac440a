// Benchmarks of the object-IPC platform against a private service-manager
// and sample-services (10,000 registered names), started by main() through
// the harness's private platform (private_platform.h):
//
//   BareSocketPingPong   the floor: the same bytes a transaction moves, as a
//                        write/read ping-pong over an AF_UNIX socket pair
//                        between two processes
//   EchoRoundTrip        a small parcel to "echo" and back through the
//                        library (target: at most 1.1x the ping-pong); the
//                        round trip service_bench compares its figures with
//   ManagerLookups       100 client threads, each with its own connection,
//                        each making 1,000 lookups; "failures" must be 0
//   EnumerateServices    listing the 10,000 names
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmark_failures.h"
#include "child_process.h"
#include "ipc/IServiceManager.h"
#include "ipc/Parcel.h"
#include "private_platform.h"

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

// The echoing peer of the ping-pong: a forked copy that sends back every
// message of `size` bytes until its socket closes. Throws when it cannot
// be started.
class PingPongPeer {
 public:
  explicit PingPongPeer(size_t size) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) throw std::runtime_error("no socket pair");
    copy_ = std::make_unique<testsupport::ForkedCopy>([&] {
      close(pair[0]);
      std::vector<char> buffer(size);
      while (readFully(pair[1], buffer.data(), size)) {
        if (write(pair[1], buffer.data(), size) != static_cast<ssize_t>(size)) break;
      }
      return 0;
    });
    close(pair[1]);
    socket_ = pair[0];
  }
  // Its socket closed, the peer's read fails and it ends.
  ~PingPongPeer() {
    close(socket_);
    (void)copy_->join();  // it has nothing to report
  }
  PingPongPeer(const PingPongPeer&) = delete;
  PingPongPeer& operator=(const PingPongPeer&) = delete;

  int socket() const { return socket_; }

 private:
  std::unique_ptr<testsupport::ForkedCopy> copy_;
  int socket_ = -1;
};
const PingPongPeer* pingPongPeer = nullptr;

void BareSocketPingPong(benchmark::State& state) {
  size_t size = transactionFrameSize();
  std::vector<char> buffer(size, 'x');
  for (auto _ : state) {
    if (write(pingPongPeer->socket(), buffer.data(), size) != static_cast<ssize_t>(size) ||
        !readFully(pingPongPeer->socket(), buffer.data(), size)) {
      benchsupport::fail(state, "the ping-pong peer went away");
      break;
    }
  }
  state.counters["bytes_each_way"] = static_cast<double>(size);
}
BENCHMARK(BareSocketPingPong)->UseRealTime();

void EchoRoundTrip(benchmark::State& state) {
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
BENCHMARK(EchoRoundTrip)->UseRealTime();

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
  std::unique_ptr<PingPongPeer> peer;
  std::unique_ptr<testsupport::PlatformProcesses> platform;
  try {
    peer = std::make_unique<PingPongPeer>(transactionFrameSize());
    platform = std::make_unique<testsupport::PlatformProcesses>();
    platform->startManager();
    // A loaded machine can take a while to register ten thousand names.
    platform->startHost({"--extra", std::to_string(kExtraNames)}, std::chrono::milliseconds(60000));
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "ipc_bench: the service manager or sample-services did not start: %s\n",
                 error.what());
    return 1;
  }
  pingPongPeer = peer.get();
  benchmark::RunSpecifiedBenchmarks();
  std::fprintf(stderr, "ipc_bench: lookup failures in total: %lld\n",
               static_cast<long long>(lookupFailures.load()));
  benchmark::Shutdown();
  return lookupFailures.load() == 0 ? 0 : 1;
}
