// What one unprivileged user can do to the manager and to a host: each
// per-user limit and deadline at its limit and one past it, with the peer
// told why, and everyone else still served. The attacker is a forked copy
// of this test switched to the user "nobody"; the manager runs with small
// limits set on its command line, the host with its defaults.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ManagerProtocol.h"
#include "ServingLimits.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "platform_processes.h"

namespace {

using ipc::String16;
using namespace platformtest;
using namespace ipc::wire;

// The status of one LOOKUP of "echo" on `peer`, or of the exchange.
ipc::status_t lookUpEcho(RawPeer& peer) {
  Frame reply;
  const ipc::status_t status = peer.call(encodeLookupRequest(String16("echo")), kManagerReply, &reply);
  return status == ipc::OK ? decodeStatusReply(reply.view()) : status;
}

// The status of one descriptor query for `handle` on `peer`.
ipc::status_t queryDescriptor(RawPeer& peer, uint32_t handle) {
  Frame reply;
  ipc::Parcel ignored;
  const ipc::status_t status =
      peer.call(encodeTransaction({handle, ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION, 0}, ipc::Parcel()),
                kTransactionReply, &reply);
  return status == ipc::OK ? decodeTransactionReply(reply.view(), &ignored) : status;
}

// True when the peer has closed `peer`'s connection.
bool closedByPeer(RawPeer& peer) {
  Frame more;
  return peer.receive(&more) == ipc::DEAD_OBJECT;
}

bool setBlocking(int fd) { return fcntl(fd, F_SETFL, 0) == 0; }

// A ForkedUser's body: opens `count` connections to `socket` and reports
// how many were answered (thousands) and how many refused with
// LIMIT_EXCEEDED and closed (ones), then holds them.
std::function<int(ForkedUser&)> holdConnections(const std::string& socket, int count) {
  return [socket, count](ForkedUser& self) {
    std::vector<std::unique_ptr<RawPeer>> peers;
    uint64_t answered = 0, refused = 0;
    for (int i = 0; i < count; ++i) {
      peers.push_back(std::make_unique<RawPeer>());
      if (peers.back()->open(socket) != ipc::OK) return 1;
      const ipc::status_t status = lookUpEcho(*peers.back());
      answered += status == ipc::OK;
      refused += status == ipc::LIMIT_EXCEEDED && closedByPeer(*peers.back());
    }
    self.ready(answered * 1000 + refused);
    self.holdUntilReleased();
    return 0;
  };
}

size_t openDescriptors(pid_t pid) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

size_t countMatches(const std::string& text, const std::string& pattern) {
  const std::regex expression(pattern);
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), expression), std::sregex_iterator()));
}

class UserLimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the attackers are other users: the suite runs as root";
    ASSERT_EQ(chmod(platform_.directory().path().c_str(), 0755), 0);
  }
  // The manager with `limits` on its command line (and a hard limit of
  // `descriptors` when not 0), and the sample host.
  void start(const std::vector<std::string>& limits, int descriptors = 0) {
    platform_.startManager(limits, descriptors);
    platform_.startHost();
    echo_ = ipc::defaultServiceManager()->findService(String16("echo"));
    ASSERT_NE(echo_, nullptr);
  }
  // Root's lookups and calls, and a lookup by a user of its own, each
  // answered within 100 ms.
  void expectOthersServedPromptly() {
    const auto start = std::chrono::steady_clock::now();
    ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(echoes(manager->findService(String16("echo")), 1, 2));
    EXPECT_TRUE(echoes(echo_, 3, 4));
    EXPECT_LT(testsupport::millisecondsSince(start), testsupport::scaled(milliseconds(100)).count());
    const std::string socket = platform_.socket();
    EXPECT_EQ(runAs(kOtherUser,
                    [&] {
                      const auto begin = std::chrono::steady_clock::now();
                      RawPeer peer;
                      if (peer.open(socket) != ipc::OK || lookUpEcho(peer) != ipc::OK) return 1;
                      return testsupport::millisecondsSince(begin) < testsupport::scaled(milliseconds(100)).count() ? 0
                                                                                                                    : 2;
                    }),
              0)
        << "another user's new connection";
  }

  PlatformProcesses platform_;
  ipc::sp<ipc::IBinder> echo_;
};

// Per user 3 connections, 5 in all: nobody's 4th connection is told
// LIMIT_EXCEEDED and closed; a second user gets the 4th and 5th place, a
// third user is refused the 6th; root is not counted. Once nobody's
// connections close, nobody may connect again.
TEST_F(UserLimitsTest, ConnectionsPastAUsersLimitAreRefusedWithTheReason) {
  start({"--max-connections-per-user", "3", "--max-connections", "5"});
  const std::string socket = platform_.socket();
  auto nobody = std::make_unique<ForkedUser>(kNobody, holdConnections(socket, 4));
  EXPECT_EQ(nobody->awaitReady(), 3001u) << "3 answered, 1 refused";
  ForkedUser other(kOtherUser, holdConnections(socket, 2));
  EXPECT_EQ(other.awaitReady(), 2000u) << "the 4th and 5th of all";
  ForkedUser third(kThirdUser, holdConnections(socket, 1));
  EXPECT_EQ(third.awaitReady(), 1u) << "one past the total";
  EXPECT_TRUE(echoes(ipc::defaultServiceManager()->findService(String16("echo")), 5, 6)) << "root is not counted";

  nobody.reset();
  EXPECT_TRUE(testsupport::eventually([&] {
    return runAs(kNobody, [&] {
             RawPeer peer;
             return peer.open(socket) == ipc::OK && lookUpEcho(peer) == ipc::OK ? 0 : 1;
           }) == 0;
  }));
  EXPECT_EQ(countMatches(platform_.manager().standardError(),
                         "refused a connection of pid [0-9]+, uid 65534: -87 LIMIT_EXCEEDED: "),
            1u)
      << platform_.manager().standardError();
}

// A host with its default limits: nobody's first 256 connections are
// served, the 257th is answered LIMIT_EXCEEDED; the host holds no more
// descriptors than that, and serves everyone else meanwhile.
TEST_F(UserLimitsTest, AHostRefusesConnectionsPastItsPerUserLimit) {
  start({});
  const std::string endpoint = endpointOf(echo_);
  const auto handle = static_cast<uint32_t>(static_cast<ipc::RemoteBinder*>(echo_.get())->handle());
  const size_t limit = ServingLimits().connectionsPerUser;
  const size_t before = openDescriptors(platform_.host().pid());
  ForkedUser nobody(kNobody, [&](ForkedUser& self) {
    std::vector<std::unique_ptr<RawPeer>> peers;
    uint64_t answered = 0;
    for (size_t i = 0; i < limit; ++i) {
      peers.push_back(std::make_unique<RawPeer>());
      answered += peers.back()->open(endpoint) == ipc::OK && queryDescriptor(*peers.back(), handle) == ipc::OK;
    }
    RawPeer onePast;
    const bool refused = onePast.open(endpoint) == ipc::OK && queryDescriptor(onePast, handle) == ipc::LIMIT_EXCEEDED &&
                         closedByPeer(onePast);
    // The library's proxy reports the refusal the host sent, too.
    ipc::Parcel reply;
    const bool proxyTold =
        ipc::make<ipc::RemoteBinder>(endpoint, static_cast<int32_t>(handle))
            ->sendTransaction(ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION, ipc::Parcel(), &reply) == ipc::LIMIT_EXCEEDED;
    self.ready(refused && proxyTold ? answered : 0);
    self.holdUntilReleased();
    return 0;
  });
  EXPECT_EQ(nobody.awaitReady(milliseconds(30000)), limit);
  EXPECT_LE(openDescriptors(platform_.host().pid()), before + limit);
  expectOthersServedPromptly();
}

// Under a hard limit of 128 descriptors, unprivileged users together get
// 64 connections (the limit less the 64 kept back): the 65th is refused,
// and root is still served while they hold them.
TEST_F(UserLimitsTest, DescriptorsAreKeptBackForPrivilegedPeers) {
  start({}, 128);
  ForkedUser nobody(kNobody, holdConnections(platform_.socket(), 100));
  EXPECT_EQ(nobody.awaitReady(), 64036u) << "64 answered, 36 refused";
  RawPeer root;
  ASSERT_EQ(root.open(platform_.socket()), ipc::OK);
  EXPECT_EQ(lookUpEcho(root), ipc::OK);
}

// A user's connections may hold 1 MiB in the manager. Nobody sends eight
// frames announced at the size limit and never finishes them: the manager
// reads the first (its room is the budget) and then nothing more of that
// user, so the rest stays in the sockets' own buffers, while everyone else
// is served.
TEST_F(UserLimitsTest, AUserPastItsByteBudgetIsNotReadWhileOthersAreServed) {
  start({"--max-buffer-per-user", "1048576"});
  const std::string socket = platform_.socket();
  constexpr int kConnections = 8;
  ForkedUser nobody(kNobody, [&](ForkedUser& self) {
    std::vector<int> fds;
    for (int i = 0; i < kConnections; ++i) {
      fds.push_back(connectTo(socket, milliseconds(0)));
      const Bytes header = frameHeader(kLookupRequest, kMaxPayloadSize);
      if (fds.back() < 0 || !setNonBlocking(fds.back()) ||
          send(fds.back(), header.data(), header.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(header.size())) {
        return 1;
      }
    }
    // Push the payloads, all but their last bytes, until nothing moves.
    const Bytes chunk(size_t{64} * 1024, 0);
    std::vector<size_t> sent(fds.size(), 0);
    uint64_t total = 0;
    for (auto idleSince = std::chrono::steady_clock::now();
         testsupport::millisecondsSince(idleSince) < testsupport::scaled(milliseconds(300)).count();) {
      for (size_t i = 0; i < fds.size(); ++i) {
        const size_t left = kMaxPayloadSize - 100 - sent[i];
        const ssize_t moved = send(fds[i], chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (moved > 0) {
          sent[i] += static_cast<size_t>(moved);
          total += static_cast<uint64_t>(moved);
          idleSince = std::chrono::steady_clock::now();
        }
      }
      usleep(1000);
    }
    self.ready(total);
    self.holdUntilReleased();
    // Then it finishes every frame: each is read in its turn as the budget
    // frees (a frame of zeros is a malformed lookup: BAD_PARCEL, closed).
    int answered = 0;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (!setBlocking(fds[i])) return 30;
      const Bytes rest(kMaxPayloadSize - sent[i], 0);
      if (send(fds[i], rest.data(), rest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(rest.size())) return 31;
    }
    for (const int fd : fds) {
      FrameDecoder reply;
      Frame frame;
      while (reply.next(&frame) == FrameStatus::kNeedMore) {
        const ssize_t got = recv(fd, reply.writableSpace(64), 64, 0);
        if (got <= 0) break;
        reply.commit(static_cast<size_t>(got));
      }
      answered += frame.type == kManagerReply && decodeStatusReply(frame.view()) == ipc::BAD_PARCEL;
    }
    return answered == kConnections ? 0 : 40 + answered;
  });
  const std::optional<uint64_t> ready = nobody.awaitReady(milliseconds(30000));
  ASSERT_TRUE(ready.has_value());
  const uint64_t sent = ready.value_or(0);
  int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
  int socketBuffer = 0;
  socklen_t length = sizeof socketBuffer;
  ASSERT_EQ(getsockopt(probe, SOL_SOCKET, SO_SNDBUF, &socketBuffer, &length), 0);
  close(probe);
  // One frame read by the manager, the others' kernel buffers full; all of
  // it would be 8 MiB.
  EXPECT_LT(sent, kMaxFrameSize + static_cast<uint64_t>(kConnections) * static_cast<uint64_t>(socketBuffer));
  EXPECT_GE(sent, kMaxPayloadSize - 100) << "the first frame is read whole but for what was held back";
  expectOthersServedPromptly();
  nobody.release();
  EXPECT_EQ(nobody.wait(), 0) << "every connection is read and answered once the budget frees";
}

// A user over its budget is read again as soon as its buffers shrink, not
// only when a connection closes: nobody's first connection holds the whole
// 1 MiB with a frame it has not finished, so its second connection's lookup
// waits; once the frame is complete and answered (its connection staying
// open), the lookup is answered too. A third connection, paused likewise,
// hangs up: it is closed at once, so its place (of nobody's 3) goes to a
// fourth, which is answered in turn.
TEST_F(UserLimitsTest, AUserIsReadAgainOnceItsBuffersShrink) {
  start({"--max-buffer-per-user", "1048576", "--max-connections-per-user", "3"});
  const std::string socket = platform_.socket();
  RawPeer root;  // root's, as it is opened before the fork
  ASSERT_EQ(root.open(socket), ipc::OK);
  EXPECT_EQ(
      runAs(kNobody,
            [&] {
              const std::u16string units((kMaxPayloadSize - 4) / 2 - 1, u'n');
              const Bytes whole = encodeLookupRequest(String16(units.data(), units.size()));  // 1 MiB
              RawPeer holder, waiter;
              Frame reply;
              Location location;
              // The first send returns once the manager has read the frame's
              // header; root's lookup, answered, shows the manager has seen
              // the waiter's request, and left it unread.
              if (holder.open(socket) != ipc::OK || waiter.open(socket) != ipc::OK ||
                  holder.send(Bytes(whole.begin(), whole.end() - 100)) != ipc::OK ||
                  waiter.send(encodeLookupRequest(String16("echo"))) != ipc::OK || lookUpEcho(root) != ipc::OK ||
                  holder.send(Bytes(whole.end() - 100, whole.end())) != ipc::OK) {
                return 1;
              }
              if (holder.receive(&reply) != ipc::OK || decodeStatusReply(reply.view()) != ipc::NAME_NOT_FOUND) {
                return 2;
              }
              return waiter.receive(&reply) == ipc::OK && decodeLookupReply(reply.view(), &location) == ipc::OK ? 0 : 3;
            }),
      0);
  // The same with a connection that hangs up while paused: root's lookups
  // show the manager has seen its request, then its hang-up.
  EXPECT_EQ(
      runAs(kNobody,
            [&] {
              const std::u16string units((kMaxPayloadSize - 4) / 2 - 1, u'n');
              const Bytes whole = encodeLookupRequest(String16(units.data(), units.size()));
              RawPeer holder, waiter, late;
              Frame reply;
              Location location;
              {
                RawPeer leaver;
                if (holder.open(socket) != ipc::OK || waiter.open(socket) != ipc::OK ||
                    leaver.open(socket) != ipc::OK || holder.send(Bytes(whole.begin(), whole.end() - 100)) != ipc::OK ||
                    leaver.send(encodeLookupRequest(String16("echo"))) != ipc::OK || lookUpEcho(root) != ipc::OK) {
                  return 1;
                }
              }
              if (lookUpEcho(root) != ipc::OK || late.open(socket) != ipc::OK ||
                  late.send(encodeLookupRequest(String16("echo"))) != ipc::OK ||
                  holder.send(Bytes(whole.end() - 100, whole.end())) != ipc::OK) {
                return 2;
              }
              if (holder.receive(&reply) != ipc::OK || decodeStatusReply(reply.view()) != ipc::NAME_NOT_FOUND) {
                return 3;
              }
              return late.receive(&reply) == ipc::OK && decodeLookupReply(reply.view(), &location) == ipc::OK ? 0 : 4;
            }),
      0);
}

// A frame must arrive whole within the frame timeout of its first byte: a
// peer that stops in the middle is answered TIMED_OUT and closed, and so is
// one that sends a byte now and then; one that finishes in time is
// answered as usual.
TEST_F(UserLimitsTest, AFrameMustArriveWholeWithinTheFrameTimeout) {
  const milliseconds timeout = testsupport::scaled(milliseconds(400));
  start({"--frame-timeout", std::to_string(timeout.count())});
  const Bytes lookup = encodeLookupRequest(String16("echo"));
  const Bytes firstHalf(lookup.begin(), lookup.begin() + 15);
  const Bytes secondHalf(lookup.begin() + 15, lookup.end());

  RawPeer finishes;
  RawPeer stops;
  RawPeer stopsInHeader;  // the deadline starts at the header's first byte
  ASSERT_EQ(finishes.open(platform_.socket()), ipc::OK);
  ASSERT_EQ(stops.open(platform_.socket()), ipc::OK);
  ASSERT_EQ(stopsInHeader.open(platform_.socket()), ipc::OK);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(finishes.send(firstHalf), ipc::OK);
  ASSERT_EQ(stops.send(firstHalf), ipc::OK);
  ASSERT_EQ(stopsInHeader.send(Bytes(lookup.begin(), lookup.begin() + 5)), ipc::OK);
  usleep(static_cast<useconds_t>(timeout.count() * 1000 / 4));
  ASSERT_EQ(finishes.send(secondHalf), ipc::OK);
  Frame reply;
  ASSERT_EQ(finishes.receive(&reply), ipc::OK);
  Location location;
  EXPECT_EQ(decodeLookupReply(reply.view(), &location), ipc::OK);

  ASSERT_EQ(stops.receive(&reply), ipc::OK);
  EXPECT_EQ(decodeStatusReply(reply.view()), ipc::TIMED_OUT);
  EXPECT_GE(testsupport::millisecondsSince(start), timeout.count());
  EXPECT_TRUE(closedByPeer(stops));
  ASSERT_EQ(stopsInHeader.receive(&reply), ipc::OK);
  EXPECT_EQ(decodeStatusReply(reply.view()), ipc::TIMED_OUT);
  EXPECT_TRUE(closedByPeer(stopsInHeader));
  EXPECT_TRUE(platform_.manager().waitForError("did not send the rest of a frame within " +
                                               std::to_string(timeout.count()) + " ms; closing"));
  EXPECT_EQ(lookUpEcho(finishes), ipc::OK) << "the punctual peer stays connected";

  RawPeer drips;  // a byte every quarter of the timeout: the frame would take 7 timeouts
  ASSERT_EQ(drips.open(platform_.socket()), ipc::OK);
  pollfd told{drips.fd(), POLLIN, 0};
  for (size_t sent = 0; sent < lookup.size() && poll(&told, 1, static_cast<int>(timeout.count() / 4)) == 0; ++sent) {
    ASSERT_EQ(drips.send(Bytes{lookup[sent]}), ipc::OK);
  }
  ASSERT_EQ(drips.receive(&reply), ipc::OK);
  EXPECT_EQ(decodeStatusReply(reply.view()), ipc::TIMED_OUT);
}

// 2,000 connections by nobody, opened and closed one after the other, make
// 4,000 events: the manager logs at most 20 lines about them at once and,
// once the window of 10 s is over, one line that counts the rest.
TEST_F(UserLimitsTest, OneUsersFloodOfConnectionsIsLoggedInASummary) {
  start({});
  const std::string socket = platform_.socket();
  constexpr int kCycles = 2000;
  EXPECT_EQ(runAs(kNobody,
                  [&] {
                    for (int i = 0; i < kCycles; ++i) {
                      const int fd = connectTo(socket, milliseconds(0));
                      if (fd < 0) return 1;
                      close(fd);
                    }
                    return 0;
                  }),
            0);
  const std::regex summary("uid 65534: ([0-9]+) more line\\(s\\) about its connections not logged");
  std::smatch counted;
  std::string log;
  ASSERT_TRUE(testsupport::eventually(
      [&] {
        log = platform_.manager().standardError();
        return std::regex_search(log, counted, summary);
      },
      milliseconds(15000)))
      << log.substr(0, 2000);
  const size_t shown = countMatches(log, "uid 65534\\) (connected|disconnected)");
  EXPECT_EQ(shown, 20u);
  EXPECT_EQ(shown + std::stoul(counted[1]), 2u * kCycles) << "every event is shown or counted";
  EXPECT_TRUE(echoes(ipc::defaultServiceManager()->findService(String16("echo")), 1, 2));
}

}  // namespace
