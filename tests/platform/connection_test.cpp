// A serving loop's connection in this process, on a socket pair: how its
// input changes as bytes arrive in any cut, what it charges its user, and
// when its frame deadline runs. The loop's part (handling frames) is
// played by drain(), which does what ServingLoop::readOnce() does.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Connection.h"
#include "LoopTimers.h"
#include "UserAccounts.h"
#include "frame_cuts.h"

namespace {

using namespace ipc::wire;
using Bytes = std::vector<uint8_t>;

// A connection and its peer's end of the socket.
struct Pair {
  explicit Pair(UserCharge charge = UserCharge()) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer = fds[1];
    connection = std::make_unique<Connection>(fds[0], 1, PeerCredentials(), false, std::move(charge), nullptr);
  }
  ~Pair() { close(peer); }
  void send(const uint8_t* bytes, size_t size) const {
    ASSERT_EQ(::send(peer, bytes, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
  }
  // Reads all that has arrived: the sizes of the frames it completed.
  std::vector<size_t> drain() {
    std::vector<size_t> frames;
    for (;;) {
      size_t size = 0;
      int error = 0;
      const Received got = connection->receive(&scratch, &size, &error);
      if (got == Received::kScratch) {
        size_t offset = 0;
        for (FrameScan scan; (scan = scanFrame(scratch.data() + offset, size - offset)).status == FrameStatus::kFrame;
             offset += scan.frameSize) {
          frames.push_back(scan.frameSize);
        }
        connection->keep(scratch.data() + offset, size - offset);
      } else if (got == Received::kHeld || got == Received::kNoRoom) {
        const FrameScan scan = scanFrame(connection->inputBytes().data(), connection->inputBytes().size());
        if (scan.status != FrameStatus::kFrame) continue;
        frames.push_back(scan.frameSize);
        connection->consume(scan.frameSize);
      } else {
        EXPECT_EQ(got, Received::kNothing);
        return frames;
      }
    }
  }

  std::unique_ptr<Connection> connection;
  Bytes scratch = Bytes(64);  // smaller than the frames: reads into the scratch come in several
  int peer = -1;
};

const Bytes kTwoFrames = [] {
  Bytes bytes = encodeFrame(1, {{Bytes(30, 'a').data(), 30}});
  const Bytes second = encodeFrame(2, {{Bytes(100, 'b').data(), 100}});
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}();
constexpr size_t kFirst = kFrameHeaderSize + 30;

// Two frames in every cut: both come whole, in order, and between the
// pieces the input says how far the current frame has come.
TEST(ConnectionTest, EveryCutOfTwoFramesGivesBothFrames) {
  for (const std::vector<size_t>& cut : platformtest::everyCut(kTwoFrames.size())) {
    SCOPED_TRACE(cut.size() == 2 ? "first piece of " + std::to_string(cut[0]) : "byte by byte");
    Pair pair;
    std::vector<size_t> frames;
    size_t sent = 0;
    for (size_t piece = 0; sent < kTwoFrames.size(); ++piece) {
      const size_t size = cut.size() == 2 ? cut[piece] : 1;
      pair.send(kTwoFrames.data() + sent, size);
      sent += size;
      for (size_t frame : pair.drain()) frames.push_back(frame);
      const size_t intoFrame = sent < kFirst ? sent : sent - kFirst;
      const Input expected = sent == kFirst || sent == kTwoFrames.size() ? Input::kNothing
                             : intoFrame < kFrameHeaderSize              ? Input::kPartialHeader
                                                                         : Input::kPartialFrame;
      ASSERT_EQ(pair.connection->input(), expected) << "after " << sent << " bytes";
      EXPECT_EQ(pair.connection->midFrame(), expected != Input::kNothing);
    }
    EXPECT_EQ(frames, (std::vector<size_t>{kFirst, kTwoFrames.size() - kFirst}));
    EXPECT_EQ(pair.connection->heldBytes(), 0u) << "an idle connection holds no buffer";
  }
}

// A user over its byte budget is paused, except to complete a frame whose
// room is held already; once that frame is handled its buffer goes, the
// charge shrinks and the user is within budget again.
TEST(ConnectionTest, TheChargePausesAndResumesOnTheByteBudget) {
  ServingLimits limits;
  limits.bufferBytesPerUser = 100;  // under the second frame's 112 bytes
  UserAccounts accounts(limits);
  std::optional<UserCharge> charge = accounts.admit(1000);
  Pair pair(charge.has_value() ? std::move(*charge) : UserCharge());
  ASSERT_EQ(accounts.connections(), 1u);
  pair.send(kTwoFrames.data(), kFirst + kFrameHeaderSize + 1);
  EXPECT_EQ(pair.drain(), std::vector<size_t>{kFirst});
  EXPECT_FALSE(pair.connection->recharge());
  EXPECT_EQ(accounts.bufferedBytes(1000), pair.connection->heldBytes());
  EXPECT_FALSE(pair.connection->withinBudget()) << "paused";
  EXPECT_TRUE(pair.connection->holdsRoomForFrame()) << "but may complete its frame";
  pair.send(kTwoFrames.data() + kFirst + kFrameHeaderSize + 1, kTwoFrames.size() - kFirst - kFrameHeaderSize - 1);
  EXPECT_EQ(pair.drain(), std::vector<size_t>{kTwoFrames.size() - kFirst});
  EXPECT_TRUE(pair.connection->recharge()) << "the charge shrank";
  EXPECT_TRUE(pair.connection->withinBudget()) << "resumed";
  EXPECT_FALSE(pair.connection->close()) << "nothing left to give back";
  EXPECT_EQ(accounts.connections(), 0u);
}

// The frame deadline, kept as the loop settles a connection after each
// read: it starts at a frame's first byte (of its header) and holds however
// the rest trickles in, and starts again for the next frame.
TEST(ConnectionTest, TheFrameDeadlineStartsAtEachFramesFirstByte) {
  Pair pair;
  LoopTimers timers;
  const Deadline start = Clock::now();
  std::vector<Deadline> deadlines;  // the one running after each byte
  for (size_t sent = 0; sent < kTwoFrames.size(); ++sent) {
    pair.send(&kTwoFrames[sent], 1);
    (void)pair.drain();
    if (pair.connection->midFrame()) {
      timers.startFrameDeadline(1, start + std::chrono::seconds(sent));
    } else {
      timers.stopFrameDeadline(1);
    }
    deadlines.push_back(timers.next().value_or(Deadline()));
  }
  for (size_t sent = 0; sent < kTwoFrames.size(); ++sent) {
    const size_t frameStart = sent < kFirst ? 0 : kFirst;
    const bool done = sent + 1 == kFirst || sent + 1 == kTwoFrames.size();
    EXPECT_EQ(deadlines[sent], done ? Deadline() : start + std::chrono::seconds(frameStart)) << "byte " << sent;
  }
}

// A cancelled task neither runs nor keeps the loop's wait bounded; tasks
// due together run in the order they were scheduled.
TEST(LoopTimersTest, ACancelledTaskNeitherRunsNorBoundsTheWait) {
  LoopTimers timers;
  const Deadline start = Clock::now();
  std::string ran;
  const TaskId late = timers.schedule(start + std::chrono::hours(1), [&] { ran += "late "; });
  const TaskId first = timers.schedule(start, [&] { ran += "first "; });
  timers.schedule(start, [&] { ran += "second "; });
  timers.cancel(first);
  timers.cancel(first);  // twice: nothing more
  timers.runDue(start);
  EXPECT_EQ(ran, "second ");
  EXPECT_EQ(timers.next().value_or(Deadline()), start + std::chrono::hours(1));
  timers.cancel(late);
  EXPECT_FALSE(timers.next().has_value()) << "nothing left to wait for";
  timers.runDue(start + std::chrono::hours(2));
  EXPECT_EQ(ran, "second ");
}

}  // namespace
