// The floor under one `service list` entry, with nothing of the platform
// in it: bare AF_UNIX round trips between this process and two trivial
// echoing processes (standing for the manager and the host), and one line
// written to a pipe whose reader waits for it (standing for whoever reads
// the tool's output), all on the one CPU this benchmark runs on. Reported
// as "round_trips": the time of one pattern over the bare ping-pong with
// one peer, timed in batches before and after the loop.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "benchmark_failures.h"
#include "child_process.h"
#include "service_benchmarks.h"

namespace servicebench {

namespace {

using Clock = std::chrono::steady_clock;

// About the size of a lookup or a descriptor query and their replies.
constexpr size_t kMessageSize = 48;
constexpr int kPingPongBatch = 2000;
const char kLine[] = "500\textra-500: [demo.IExtra]\n";

bool transfer(int fd, char* buffer, bool reading) {
  size_t done = 0;
  while (done < kMessageSize) {
    const ssize_t moved = reading ? read(fd, buffer + done, kMessageSize - done)
                                  : write(fd, buffer + done, kMessageSize - done);
    if (moved <= 0) return false;
    done += static_cast<size_t>(moved);
  }
  return true;
}

// Two echoing peers and a pipe reader, forked for one benchmark and ended
// (their sockets closed, then reaped) when it is done.
class BarePeers {
 public:
  BarePeers() {
    for (int& peer : peerSockets_) peer = startEchoPeer();
    int pipeEnds[2];
    if (pipe(pipeEnds) == 0) {
      reader_ = std::make_unique<testsupport::ForkedCopy>([&] {
        close(pipeEnds[1]);
        closeAllBut(pipeEnds[0]);
        char buffer[65536];
        while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
        return 0;
      });
      close(pipeEnds[0]);
      lineSocket_ = pipeEnds[1];
    }
  }
  ~BarePeers() {
    for (int fd : {peerSockets_[0], peerSockets_[1], lineSocket_}) {
      if (fd >= 0) close(fd);
    }
    // Their sockets closed, the peers end by themselves.
    for (auto& child : children_) (void)child->join();
    if (reader_) (void)reader_->join();
  }
  BarePeers(const BarePeers&) = delete;
  BarePeers& operator=(const BarePeers&) = delete;

  bool valid() const { return peerSockets_[0] >= 0 && peerSockets_[1] >= 0 && reader_ != nullptr; }
  bool roundTrip(int peer) {
    return transfer(peerSockets_[peer], buffer_, false) &&
           transfer(peerSockets_[peer], buffer_, true);
  }
  bool writeLine() {
    return write(lineSocket_, kLine, sizeof kLine - 1) == static_cast<ssize_t>(sizeof kLine - 1);
  }

 private:
  // Only the child's own end stays open, so each peer ends when this
  // process closes its side.
  void closeAllBut(int keep) {
    for (int fd : {peerSockets_[0], peerSockets_[1], lineSocket_}) {
      if (fd >= 0 && fd != keep) close(fd);
    }
  }
  int startEchoPeer() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    children_.push_back(std::make_unique<testsupport::ForkedCopy>([&] {
      close(pair[0]);
      closeAllBut(pair[1]);
      char buffer[kMessageSize];
      while (transfer(pair[1], buffer, true) && transfer(pair[1], buffer, false)) {
      }
      return 0;
    }));
    close(pair[1]);
    return pair[0];
  }

  int peerSockets_[2] = {-1, -1};
  int lineSocket_ = -1;
  std::unique_ptr<testsupport::ForkedCopy> reader_;
  std::vector<std::unique_ptr<testsupport::ForkedCopy>> children_;
  char buffer_[kMessageSize] = {};
};

// Mean seconds of `count` bare round trips with the first peer; 0 on failure.
double pingPong(BarePeers& peers, int count) {
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!peers.roundTrip(0)) return 0;
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / count;
}

void timeAgainstPingPong(benchmark::State& state, bool withLine) {
  BarePeers peers;
  const double before = peers.valid() ? pingPong(peers, kPingPongBatch) : 0;
  if (before <= 0) {
    benchsupport::fail(state, "the bare peers did not start");
    return;
  }
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    if (!peers.roundTrip(0) || !peers.roundTrip(1) || (withLine && !peers.writeLine())) {
      benchsupport::fail(state, "a bare peer went away");
      return;
    }
  }
  const double perIteration = std::chrono::duration<double>(Clock::now() - start).count() /
                              static_cast<double>(state.iterations());
  const double after = pingPong(peers, kPingPongBatch);
  if (after <= 0) {
    benchsupport::fail(state, "a bare peer went away");
    return;
  }
  state.counters["round_trips"] = perIteration / ((before + after) / 2);
}

}  // namespace

// One round trip with each of two peers in turn.
void BareTwoPeersFloor(benchmark::State& state) { timeAgainstPingPong(state, false); }

// The same, plus one line to a waiting pipe reader: the whole shape of a
// listing entry.
void BareListEntryFloor(benchmark::State& state) { timeAgainstPingPong(state, true); }

}  // namespace servicebench
