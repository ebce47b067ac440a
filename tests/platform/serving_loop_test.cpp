// The serving loop in this process, when the system calls under it fail:
// the binary is linked with -Wl,--wrap for the platform's seams to epoll_ctl and accept4 (SystemCallSeams.h), and the
// wrappers below fail the calls a test arms, then pass through. Whatever
// fails, the loop never records as done what did not happen, tells a
// refused peer why, and ends run() with the error when it can no longer
// serve.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FrameChannel.h"
#include "ServingLoop.h"
#include "UnixSocket.h"
#include "WireFormat.h"
#include "child_process.h"

namespace {

struct Seams {
  std::mutex mutex;
  int ctlOperation = 0;  // epoll_ctl: the `ctlOrdinal`th call with this operation fails
  int ctlOrdinal = 0;
  int ctlError = 0;
  int acceptFailures = 0;  // accept4: this many calls fail
  int acceptError = 0;
} seams;

// The `ordinal`th epoll_ctl(operation) from now fails with `error`.
void failEpollCtl(int operation, int ordinal, int error) {
  std::lock_guard<std::mutex> lock(seams.mutex);
  seams.ctlOperation = operation;
  seams.ctlOrdinal = ordinal;
  seams.ctlError = error;
}

void failAccept(int times, int error) {
  std::lock_guard<std::mutex> lock(seams.mutex);
  seams.acceptFailures = times;
  seams.acceptError = error;
}

}  // namespace

extern "C" {
int __real_ipc_epoll_ctl(int epoll, int operation, int fd, epoll_event* event);
int __real_ipc_accept4(int listener, sockaddr* address, socklen_t* length, int flags);

int __wrap_ipc_epoll_ctl(int epoll, int operation, int fd, epoll_event* event) {
  {
    std::lock_guard<std::mutex> lock(seams.mutex);
    if (seams.ctlOrdinal > 0 && operation == seams.ctlOperation) {
      --seams.ctlOrdinal;
      if (seams.ctlOrdinal == 0) {
        errno = seams.ctlError;
        return -1;
      }
    }
  }
  return __real_ipc_epoll_ctl(epoll, operation, fd, event);
}

int __wrap_ipc_accept4(int listener, sockaddr* address, socklen_t* length, int flags) {
  {
    std::lock_guard<std::mutex> lock(seams.mutex);
    if (seams.acceptFailures > 0) {
      --seams.acceptFailures;
      errno = seams.acceptError;
      return -1;
    }
  }
  return __real_ipc_accept4(listener, address, length, flags);
}
}

namespace {

using namespace ipc::wire;
using ipc::status_t;
using Bytes = std::vector<uint8_t>;
using testsupport::milliseconds;
using testsupport::scaled;

constexpr uint32_t kEchoFrame = 1;
constexpr uint32_t kStatusFrame = 99;

// Echoes every frame, and keeps what the loop tells it.
class Recorder : public FrameHandler {
 public:
  status_t onFrame(Connection& connection, const FrameView& frame) override {
    appendFrame(frame.type, {{frame.payload, frame.size}}, &connection.outgoing());
    return ipc::OK;
  }
  void appendStatusFrame(status_t status, Bytes* out) override {
    uint8_t bytes[4];
    storeLittleEndian32(bytes, static_cast<uint32_t>(status));
    appendFrame(kStatusFrame, {{bytes, sizeof bytes}}, out);
  }
  void onRefused(const PeerCredentials& /*peer*/, status_t why) override { record(&refusals_, why); }
  void onAcceptPaused(status_t why) override { record(&pauses_, why); }

  std::vector<status_t> refusals() { return copy(refusals_); }
  std::vector<status_t> pauses() { return copy(pauses_); }

 private:
  void record(std::vector<status_t>* list, status_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    list->push_back(status);
  }
  std::vector<status_t> copy(const std::vector<status_t>& list) {
    std::lock_guard<std::mutex> lock(mutex_);
    return list;
  }
  std::mutex mutex_;
  std::vector<status_t> refusals_;
  std::vector<status_t> pauses_;
};

Deadline inFiveSeconds() { return deadlineIn(scaled(milliseconds(5000))); }

// A loop serving a Recorder at an abstract address of its own, run() on a
// thread of its own until stop(), or until a pipe it watches is written
// when stop() does not reach it.
class LoopThread {
 public:
  LoopThread() : address_("@loop-test/" + std::to_string(getpid()) + "/" + std::to_string(next_++)) {}
  ~LoopThread() {
    if (run_.valid()) {
      loop.stop();
      if (run_.wait_for(scaled(milliseconds(5000))) != std::future_status::ready) {
        ADD_FAILURE() << "stop() did not end run()";
        // The watch ends it; a full pipe has woken it already.
        (void)!write(poke_[1], "x", 1);
      }
      run_.wait();
    }
    for (int fd : poke_) {
      if (fd >= 0) close(fd);
    }
  }

  // Opens the loop (false on failure), listens and runs the loop.
  bool start() {
    const int listener = listenOn(address_, 16);
    if (loop.open() != ipc::OK || listener < 0 || loop.addListener(listener, &recorder) != ipc::OK ||
        pipe2(poke_, O_CLOEXEC | O_NONBLOCK) != 0 || loop.watch(poke_[0], [this] { loop.stop(); }) != ipc::OK) {
      return false;
    }
    run_ = std::async(std::launch::async, [this] { return loop.run(); });
    return true;
  }
  // What run() returned, once it has (nothing when it still runs after 5 s).
  std::optional<status_t> ended() {
    if (run_.wait_for(scaled(milliseconds(5000))) != std::future_status::ready) return std::nullopt;
    return run_.get();
  }
  const std::string& address() const { return address_; }

  ServingLoop loop;
  Recorder recorder;

 private:
  static inline int next_ = 0;
  const std::string address_;
  int poke_[2] = {-1, -1};
  std::future<status_t> run_;
};

Bytes echoFrame(uint32_t value) {
  uint8_t payload[4];
  storeLittleEndian32(payload, value);
  return encodeFrame(kEchoFrame, {{payload, sizeof payload}});
}

// What a client reads on `channel`, up to `most` frames or until it fails:
// the echoes' values, or the status a status frame carries (negative).
std::vector<int64_t> readFrames(FrameChannel& channel, size_t most = SIZE_MAX) {
  std::vector<int64_t> read;
  Frame frame;
  while (read.size() < most && channel.receive(&frame, inFiveSeconds()) == ipc::OK && frame.payload.size() == 4) {
    const uint32_t value = loadLittleEndian32(frame.payload.data());
    read.push_back(frame.type == kStatusFrame ? static_cast<int32_t>(value) : int64_t{value});
  }
  return read;
}

// One echo on a new connection to `loop`: the value that came back, or the
// status it was told. A refused peer may find the socket closed before its
// request goes out; the status frame is still there to read.
int64_t echoOnce(const LoopThread& loop, uint32_t value) {
  FrameChannel channel;
  if (channel.open(loop.address(), inFiveSeconds()) != ipc::OK) return -1000;
  (void)channel.send(echoFrame(value), inFiveSeconds());
  const std::vector<int64_t> read = readFrames(channel, 1);
  return read.empty() ? -1000 : read.front();
}

// A loop whose wake-up pipe could not be added to its epoll set opens
// again from scratch: it reads requests and stop() reaches it.
TEST(ServingLoopTest, OpenIsAllOrNothing) {
  LoopThread loop;
  failEpollCtl(EPOLL_CTL_ADD, 1, ENOMEM);
  EXPECT_EQ(loop.loop.open(), ipc::statusFromErrno(ENOMEM));
  ASSERT_TRUE(loop.start());
  EXPECT_EQ(echoOnce(loop, 7), 7);
  loop.loop.stop();
  EXPECT_EQ(loop.ended(), std::optional<status_t>(ipc::OK));
}

// stop() from another thread while the loop opens: run() then returns at
// once, whichever came first. (A data race here is ThreadSanitizer's to see.)
TEST(ServingLoopTest, StopMayComeFromAnotherThreadAtAnyTime) {
  ServingLoop loop;
  std::thread stopper([&loop] { loop.stop(); });
  const status_t opened = loop.open();
  stopper.join();
  EXPECT_EQ(opened, ipc::OK);
  EXPECT_EQ(loop.run(), ipc::OK);
}

// A listener that cannot be paused or resumed leaves the loop unable to
// serve: run() ends with the error rather than spin or never accept again.
TEST(ServingLoopTest, AListenerTheLoopCannotPauseOrResumeEndsRun) {
  for (int ordinal : {1, 2}) {  // the pause, then the resumption
    SCOPED_TRACE(ordinal == 1 ? "pausing" : "resuming");
    LoopThread loop;
    ASSERT_TRUE(loop.start());
    failAccept(1, EMFILE);
    failEpollCtl(EPOLL_CTL_MOD, ordinal, ENOMEM);
    FrameChannel client;
    ASSERT_EQ(client.open(loop.address(), inFiveSeconds()), ipc::OK);
    EXPECT_EQ(loop.ended(), std::optional<status_t>(ipc::statusFromErrno(ENOMEM)));
  }
}

// A connection whose events cannot be changed (here: when it holds frames
// for its next turn) is closed, its peer told why; the others are served.
TEST(ServingLoopTest, AConnectionTheLoopCannotRearmIsClosedWithTheReason) {
  LoopThread loop;
  ASSERT_TRUE(loop.start());
  failEpollCtl(EPOLL_CTL_MOD, 1, ENOMEM);
  Bytes burst;
  for (uint32_t i = 0; i < 200; ++i) {
    const Bytes frame = echoFrame(i);
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  FrameChannel client;
  ASSERT_EQ(client.open(loop.address(), inFiveSeconds()), ipc::OK);
  ASSERT_EQ(client.send(burst, inFiveSeconds()), ipc::OK);
  const std::vector<int64_t> read = readFrames(client);
  ASSERT_FALSE(read.empty());
  EXPECT_LT(read.size(), 200u);
  EXPECT_EQ(read.back(), ipc::statusFromErrno(ENOMEM));
  EXPECT_EQ(echoOnce(loop, 8), 8);
}

// A peer accepted but not added to the epoll set is refused like any
// other: told why, and reported to the handler.
TEST(ServingLoopTest, APeerTheLoopCannotWatchIsRefusedWithTheReason) {
  LoopThread loop;
  ASSERT_TRUE(loop.start());
  failEpollCtl(EPOLL_CTL_ADD, 1, ENOMEM);
  EXPECT_EQ(echoOnce(loop, 9), ipc::statusFromErrno(ENOMEM));
  EXPECT_TRUE(testsupport::eventually([&loop] {
    return loop.recorder.refusals() == std::vector<status_t>{ipc::statusFromErrno(ENOMEM)};
  })) << "reported once the peer is told";
  EXPECT_EQ(echoOnce(loop, 10), 10);
}

// An accept error that will persist pauses accepting, as running out of
// descriptors does, and is reported once however many pauses it lasts; one
// that only says this peer gave up is not. The waiting peer is served
// once accepting works again.
TEST(ServingLoopTest, PersistentAcceptErrorsPauseAndAreReportedOnce) {
  const struct {
    int error;
    bool persists;
  } cases[] = {{EMFILE, true}, {ENOBUFS, true}, {ENOMEM, true}, {EINVAL, true}, {ECONNABORTED, false}};
  for (const auto& failure : cases) {
    SCOPED_TRACE(ipc::statusName(ipc::statusFromErrno(failure.error)));
    LoopThread loop;
    ASSERT_TRUE(loop.start());
    // Two spells of trouble, with an accepted peer between them: each is
    // reported.
    for (uint32_t spell = 0; spell < 2; ++spell) {
      failAccept(3, failure.error);
      EXPECT_EQ(echoOnce(loop, 11 + spell), 11 + spell);
    }
    const status_t why = ipc::statusFromErrno(failure.error);
    const std::vector<status_t> reported = failure.persists ? std::vector<status_t>{why, why} : std::vector<status_t>{};
    EXPECT_EQ(loop.recorder.pauses(), reported);
  }
}

// Replies leave in the order of their requests, also while older replies
// are still held because the client stopped reading: it sends a first
// batch without reading (the loop holds most of the replies), then reads
// while it sends a second one.
TEST(ServingLoopTest, RepliesKeepTheOrderOfRequestsWhileOlderOnesAreHeld) {
  LoopThread loop;
  ASSERT_TRUE(loop.start());
  constexpr uint32_t kBatch = 40;  // of 16 KiB frames: within the unread replies' limit
  const int fd = connectTo(loop.address(), scaled(milliseconds(5000)));
  ASSERT_GE(fd, 0);
  const auto sendBatch = [fd](uint32_t first) {
    for (uint32_t value = first; value < first + kBatch; ++value) {
      Bytes payload(size_t{16} * 1024, 0);
      storeLittleEndian32(payload.data(), value);
      const Bytes frame = encodeFrame(kEchoFrame, {{payload.data(), payload.size()}});
      if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    }
    return true;
  };
  ASSERT_TRUE(sendBatch(0));  // every byte taken: the loop read them all while nobody read
  std::future<bool> second = std::async(std::launch::async, sendBatch, kBatch);
  FrameDecoder decoder;
  std::vector<uint32_t> order;
  while (order.size() < size_t{2} * kBatch) {
    Frame frame;
    const FrameStatus status = decoder.next(&frame);
    if (status == FrameStatus::kFrame) {
      order.push_back(loadLittleEndian32(frame.payload.data()));
      continue;
    }
    ASSERT_EQ(status, FrameStatus::kNeedMore);
    const ssize_t got = recv(fd, decoder.writableSpace(4096), 4096, 0);
    ASSERT_GT(got, 0);
    decoder.commit(static_cast<size_t>(got));
  }
  EXPECT_TRUE(second.get());
  close(fd);
  for (uint32_t value = 0; value < 2 * kBatch; ++value) ASSERT_EQ(order[value], value) << "reply " << value;
}

}  // namespace
