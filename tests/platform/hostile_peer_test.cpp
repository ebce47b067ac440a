// What other processes may do to the manager and to hosts: oversized and
// malformed frames, stalled connections, name hijacks and registrations by
// other users. None of it may crash them or delay anyone else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrameChannel.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "ipc/ServiceHost.h"
#include "platform_processes.h"

namespace {

using ipc::String16;
using namespace platformtest;

using HostilePeerTest = PlatformTest;

// A new client is served by the manager and the host, and so is `echo`.
bool everyoneIsStillServed(const ipc::sp<ipc::IBinder>& echo) {
  ipc::sp<ipc::IServiceManager> fresh = ipc::defaultServiceManager();
  ipc::sp<ipc::IBinder> found = fresh ? fresh->findService(String16("echo")) : nullptr;
  return found && echoes(found, 1, 2) && echoes(echo, 3, 4);
}

// Garbage gets a reply with the status that says what was wrong (the peer
// may be waiting for one), then the connection is closed: at the manager
// and at a host alike. Everyone else goes on being served.
TEST_F(HostilePeerTest, GarbageIsAnsweredThenClosesOnlyThatConnection) {
  using namespace ipc::wire;
  ipc::sp<ipc::IBinder> echo = find("echo");
  const struct {
    const char* name;
    bool toHost;
    Bytes bytes;
    ipc::status_t reply;
  } cases[] = {
      // One byte over the 1 MiB limit, header included: refused on its header.
      {"frame over the limit", false, frameHeader(kLookupRequest, kMaxPayloadSize + 1), ipc::TOO_LARGE},
      {"text", false, Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '\n'}, ipc::BAD_PARCEL},
      {"unknown frame type", false, frameHeader(77, 0), ipc::BAD_PARCEL},
      {"transaction to the manager", false, frameHeader(kTransaction, 0), ipc::BAD_PARCEL},
      {"lookup without a name", false, frameHeader(kLookupRequest, 0), ipc::BAD_PARCEL},
      {"negative name length", false, frameHeader(kLookupRequest, 4, {0xfe, 0xff, 0xff, 0xff}), ipc::BAD_PARCEL},
      {"list with trailing bytes", false, frameHeader(kListRequest, 8, {0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}),
       ipc::BAD_PARCEL},
      {"random bytes to a host", true, Bytes(64, 0xa5), ipc::BAD_PARCEL},
      {"frame over the limit to a host", true, frameHeader(kTransaction, kMaxPayloadSize + 1), ipc::TOO_LARGE},
      {"manager request to a host", true, frameHeader(kLookupRequest, 0), ipc::BAD_PARCEL},
      {"transaction shorter than its header", true, frameHeader(kTransaction, 4, {1, 0, 0, 0}), ipc::BAD_PARCEL},
  };
  int toManager = 0;
  for (const auto& garbage : cases) {
    SCOPED_TRACE(garbage.name);
    RawPeer channel;
    ASSERT_EQ(channel.open(garbage.toHost ? endpointOf(echo) : platform_.socket()), ipc::OK);
    ASSERT_EQ(channel.send(garbage.bytes), ipc::OK);
    Frame reply;
    ASSERT_EQ(channel.receive(&reply), ipc::OK);
    ipc::Parcel ignored;
    EXPECT_EQ(garbage.toHost ? decodeTransactionReply(reply.view(), &ignored) : decodeStatusReply(reply.view()),
              garbage.reply);
    EXPECT_EQ(channel.receive(&reply), ipc::DEAD_OBJECT) << "the connection must be closed";
    EXPECT_TRUE(everyoneIsStillServed(echo));
    toManager += garbage.toHost ? 0 : 1;
  }
  // A well-formed transaction for an object the host does not have.
  RawPeer channel;
  ASSERT_EQ(channel.open(endpointOf(echo)), ipc::OK);
  Frame reply;
  ASSERT_EQ(channel.call(encodeTransaction({999, 1, 0}, ipc::Parcel()), kTransactionReply, &reply), ipc::OK);
  ipc::Parcel parcel;
  EXPECT_EQ(decodeTransactionReply(reply.view(), &parcel), ipc::DEAD_OBJECT);

  EXPECT_TRUE(platform_.manager().running());
  EXPECT_TRUE(platform_.host().running());
  const std::string log = platform_.manager().standardError();
  int closings = 0;
  for (size_t at = 0; (at = log.find("; closing", at)) != std::string::npos; ++at) ++closings;
  EXPECT_EQ(closings, toManager) << log;
  EXPECT_NE(log.find(" sent a frame of 1048577 bytes, over the limit of 1048576; closing"), std::string::npos) << log;
}

// One size limit: every frame within the 1 MiB frame limit is read whole and
// answered, at the manager and at a host. A frame of exactly the limit waits
// for all its bytes (the one a byte over, above, is refused on its header);
// the longest lookups get NAME_NOT_FOUND like any other; the largest parcels
// travel to a host and back.
TEST_F(HostilePeerTest, EveryFrameWithinTheLimitIsAnswered) {
  using namespace ipc::wire;
  RawPeer atLimit;
  ASSERT_EQ(atLimit.open(platform_.socket()), ipc::OK);
  ASSERT_EQ(atLimit.send(frameHeader(kLookupRequest, kMaxPayloadSize)), ipc::OK);
  pollfd answered{atLimit.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&answered, 1, 200), 0) << "answered before the payload arrived";
  ASSERT_EQ(atLimit.send(Bytes(kMaxPayloadSize, 0)), ipc::OK);
  Frame reply;
  ASSERT_EQ(atLimit.receive(&reply), ipc::OK);
  EXPECT_EQ(decodeStatusReply(reply.view()), ipc::BAD_PARCEL) << "a zero-length name and trailing zeros";
  EXPECT_TRUE(platform_.manager().waitForError(" sent a malformed lookup; closing"));
  EXPECT_EQ(platform_.manager().standardError().find("over the limit"), std::string::npos);

  RawPeer client;
  ASSERT_EQ(client.open(platform_.socket()), ipc::OK);
  for (size_t payload : {kMaxPayloadSize - 48, kMaxPayloadSize - 4, kMaxPayloadSize}) {
    SCOPED_TRACE(payload);
    const std::u16string units((payload - 4) / 2 - 1, u'n');  // a String16 item of exactly `payload` bytes
    const Bytes lookup = encodeLookupRequest(String16(units.data(), units.size()));
    ASSERT_EQ(lookup.size(), kFrameHeaderSize + payload);
    ASSERT_EQ(client.call(lookup, kManagerReply, &reply), ipc::OK);
    EXPECT_EQ(decodeStatusReply(reply.view()), ipc::NAME_NOT_FOUND);
  }
  Location location;
  ASSERT_EQ(client.call(encodeLookupRequest(String16("echo")), kManagerReply, &reply), ipc::OK);
  EXPECT_EQ(decodeLookupReply(reply.view(), &location), ipc::OK);

  for (size_t size : {ipc::Parcel::kMaxDataSize - 40, ipc::Parcel::kMaxDataSize}) {
    SCOPED_TRACE(size);
    ipc::Parcel largest;
    for (int32_t word = 0; largest.dataSize() < size; ++word) largest.writeInt32(word);
    ASSERT_EQ(encodeTransaction({1, 1, 0}, largest).size(), kFrameHeaderSize + kTransactionHeaderSize + size);
    CallResult echoed = call(find("echo"), 1, largest);
    ASSERT_EQ(echoed.status, ipc::OK);
    EXPECT_EQ(bytesOf(echoed.reply), bytesOf(largest));
  }
  EXPECT_TRUE(platform_.manager().running());
}

// Each round, at the manager and at the host, a new client sends half a
// frame and stalls and another connects and sends nothing; meanwhile every
// other client is still served, each round of lookups and calls within
// 100 ms.
TEST_F(HostilePeerTest, StalledPeersDelayNoOne) {
  ipc::sp<ipc::IBinder> echo = find("echo");
  std::vector<std::unique_ptr<RawPeer>> stalled;
  const int32_t echoHandle = static_cast<ipc::RemoteBinder*>(echo.get())->handle();
  long long slowest = 0;  // ms
  for (int round = 0; round < 20; ++round) {
    for (const std::string& address : {platform_.socket(), endpointOf(echo)}) {
      const uint32_t type = address == platform_.socket() ? ipc::wire::kLookupRequest : ipc::wire::kTransaction;
      for (const Bytes& sent : {frameHeader(type, 100, Bytes(10, 0)), Bytes()}) {
        stalled.push_back(std::make_unique<RawPeer>());
        ASSERT_EQ(stalled.back()->open(address), ipc::OK);
        if (!sent.empty()) {
          ASSERT_EQ(stalled.back()->send(sent), ipc::OK);
        }
      }
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(everyoneIsStillServed(echo));
    // And a client of its own at the host, beside the shared connection.
    RawPeer client;
    ipc::wire::Frame reply;
    ipc::Parcel data, echoed;
    data.writeInt32(round);
    ASSERT_EQ(client.open(endpointOf(echo)), ipc::OK);
    ASSERT_EQ(client.call(ipc::wire::encodeTransaction({static_cast<uint32_t>(echoHandle), 1, 0}, data),
                          ipc::wire::kTransactionReply, &reply),
              ipc::OK);
    ASSERT_EQ(ipc::wire::decodeTransactionReply(reply.view(), &echoed), ipc::OK);
    EXPECT_EQ(bytesOf(echoed), bytesOf(data));
    slowest = std::max(slowest, testsupport::millisecondsSince(start));
  }
  EXPECT_LT(slowest, testsupport::scaled(milliseconds(100)).count());
  for (const auto& channel : stalled) {
    pollfd closed{channel->fd(), POLLIN, 0};
    EXPECT_EQ(poll(&closed, 1, 0), 0) << "a stalled peer is left waiting, not dropped";
  }

  // A peer that sends requests without ever reading the replies, until the
  // manager has stopped reading it for a while: it serves the others, and
  // once the peer reads, every request it sent is answered, in order.
  int flooder = ipc::wire::connectTo(platform_.socket(), milliseconds(0));
  ASSERT_GE(flooder, 0);
  ASSERT_TRUE(ipc::wire::setNonBlocking(flooder));
  const Bytes list = ipc::wire::encodeListRequest(nullptr);
  size_t sent = 0;  // bytes, of whole requests and the start of one more
  pollfd writable{flooder, POLLOUT, 0};
  for (int round = 0; round < 1000 && (round == 0 || poll(&writable, 1, 200) > 0); ++round) {
    for (ssize_t n;
         (n = send(flooder, list.data() + sent % list.size(), list.size() - sent % list.size(), MSG_NOSIGNAL)) > 0;) {
      sent += static_cast<size_t>(n);
    }
  }
  EXPECT_GT(sent, list.size() * 100);

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(everyoneIsStillServed(echo));
  EXPECT_LT(testsupport::millisecondsSince(start), testsupport::scaled(milliseconds(1000)).count());

  ASSERT_EQ(fcntl(flooder, F_SETFL, 0), 0);
  const size_t rest = (list.size() - sent % list.size()) % list.size();
  ASSERT_EQ(send(flooder, list.data() + list.size() - rest, rest, MSG_NOSIGNAL), static_cast<ssize_t>(rest));
  const size_t requests = (sent + rest) / list.size();
  ipc::wire::FrameDecoder replies;
  size_t answered = 0;
  ipc::wire::Frame reply;
  while (answered < requests) {
    const ssize_t got = recv(flooder, replies.writableSpace(65536), 65536, 0);
    ASSERT_GT(got, 0) << answered << " of " << requests << " answered";
    replies.commit(static_cast<size_t>(got));
    for (; replies.next(&reply) == ipc::wire::FrameStatus::kFrame; ++answered) {
      std::vector<String16> names;
      bool more = true;
      ASSERT_EQ(ipc::wire::decodeListReply(reply.view(), &names, &more), ipc::OK);
      ASSERT_EQ(names.size(), 3u);
    }
  }
  EXPECT_EQ(replies.buffered(), 0u);
  close(flooder);
}

// A manager out of descriptors (a hard limit of 64, which it cannot raise)
// stops accepting for a moment instead of spinning, and says so; the
// connections it could not take wait, and are accepted and answered as
// soon as others close. Root's connections are not capped per user, so
// they are what runs it out.
TEST(ServiceManagerTest, RunningOutOfDescriptorsPausesAcceptingThenResumes) {
  PlatformProcesses platform;
  testsupport::ChildProcess& limited = platform.startManager({}, 64);
  constexpr int kPeers = 80;
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < kPeers; ++i) {
    peers.push_back(std::make_unique<RawPeer>());
    ASSERT_EQ(peers.back()->open(platform.socket()), ipc::OK) << i;  // waits in the listen queue if need be
    ASSERT_EQ(peers.back()->send(ipc::wire::encodeListRequest(nullptr)), ipc::OK);
  }
  EXPECT_TRUE(limited.waitForError("cannot accept connections: EMFILE: Too many open files; pausing"));
  peers.erase(peers.begin(), peers.begin() + 30);  // closes them, freeing descriptors
  for (auto& peer : peers) {
    ipc::wire::Frame reply;
    ASSERT_EQ(peer->receive(&reply), ipc::OK) << limited.standardError();
    std::vector<String16> names;
    bool more = true;
    EXPECT_EQ(ipc::wire::decodeListReply(reply.view(), &names, &more), ipc::OK);
  }
  EXPECT_EQ(platform.stopManager().code, 0);
}

TEST_F(HostilePeerTest, ANameHeldByALiveHostCannotBeTaken) {
  {
    ipc::ServiceHost intruder;
    ipc::sp<ipc::LocalBinder> impostor = ipc::make<Recorder>();
    EXPECT_EQ(intruder.addService(String16("echo"), impostor), ipc::ALREADY_EXISTS);
    EXPECT_EQ(intruder.addService(String16("echo2"), impostor), ipc::OK);
  }  // the intruder's going must not take "echo" with it
  // A second sample-services host gives up on its first name.
  testsupport::RunResult second =
      testsupport::runToEnd({testsupport::binaryPath("sample-services")}, platform_.environment());
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.err.find("cannot register echo: -17 ALREADY_EXISTS"), std::string::npos);
  EXPECT_EQ(descriptorOf(find("echo")), "demo.IEcho");
  EXPECT_TRUE(echoes(find("echo"), 1, 2));
  EXPECT_NE(platform_.manager().standardError().find("refused \"echo\": -17 ALREADY_EXISTS"), std::string::npos);

  // Refused once, a name stays refused: once the manager restarts with
  // "echo" free, the intruder registers again only the name it was given.
  ipc::ServiceHost intruder;
  EXPECT_EQ(intruder.addService(String16("echo"), ipc::make<Recorder>()), ipc::ALREADY_EXISTS);
  EXPECT_EQ(intruder.addService(String16("echo3"), ipc::make<Recorder>()), ipc::OK);
  std::thread serving([&intruder] { EXPECT_EQ(intruder.serve(), ipc::OK); });
  platform_.stopHost();
  EXPECT_EQ(platform_.stopManager().code, 0);
  platform_.startManager();
  EXPECT_TRUE(testsupport::eventually([&] { return find("echo3") != nullptr; }));
  EXPECT_EQ(find("echo"), nullptr);
  intruder.stop();
  serving.join();
}

// Any local process may bind the abstract address a host would take next;
// the host then listens elsewhere and registers where it really listens.
TEST_F(HostilePeerTest, ASquattedHostAddressIsAvoided) {
  std::string taken;
  {
    ipc::ServiceHost earlier;  // shows which address the next host picks
    const std::string& last = earlier.endpoint();
    const size_t counterAt = last.rfind('/') + 1;
    taken = last.substr(0, counterAt) + std::to_string(std::stoul(last.substr(counterAt)) + 1);
  }
  int squatter = ipc::wire::listenOn(taken, 4);
  ASSERT_GE(squatter, 0);
  ipc::ServiceHost host;
  ASSERT_EQ(host.addService(String16("moved"), ipc::make<Recorder>()), ipc::OK);
  EXPECT_NE(host.endpoint(), taken);
  EXPECT_NE(host.endpoint().find('-'), std::string::npos) << "not the next predictable address";
  EXPECT_EQ(endpointOf(find("moved")), host.endpoint());
  close(squatter);
}

// A forked child becomes the user "nobody" (keeping group root: only the
// user counts) and then talks to the manager itself: it may look names up
// and call services but not register a name. (The suite runs as root; the
// credentials are taken when the child connects.)
TEST_F(HostilePeerTest, OnlyRootOrTheManagersUserMayRegister) {
  ASSERT_EQ(geteuid(), 0u) << "switching users needs root: the suite runs as root";
  // While the socket's directory is closed to nobody, the reason reaches
  // the client: the system's EACCES, not "no manager".
  EXPECT_EQ(runAs(kNobody,
                  [] {
                    ipc::sp<ipc::IServiceManager> manager;
                    return ipc::defaultServiceManager(&manager) == ipc::statusFromErrno(EACCES) ? 0 : 1;
                  }),
            0);
  ASSERT_EQ(chmod(platform_.directory().path().c_str(), 0755), 0);
  struct stat socketStatus{};
  ASSERT_EQ(stat(platform_.socket().c_str(), &socketStatus), 0);
  EXPECT_EQ(socketStatus.st_mode & 0777, 0666u);
  EXPECT_EQ(runAs(kNobody,
                  [] {
                    ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
                    ipc::sp<ipc::IBinder> echo = manager ? manager->findService(String16("echo")) : nullptr;
                    if (echo == nullptr) return 11;
                    if (!echoes(echo, 5, 6)) return 13;  // hosts serve every local user
                    ipc::ServiceHost host;
                    return host.addService(String16("squatter"), ipc::make<Recorder>()) == ipc::PERMISSION_DENIED ? 0
                                                                                                                  : 12;
                  }),
            0);
  EXPECT_EQ(find("squatter"), nullptr);
  EXPECT_NE(platform_.manager().standardError().find("uid 65534) refused \"squatter\": -1 PERMISSION_DENIED"),
            std::string::npos);
}

// A name that is not well-formed UTF-16, or holds a control character, is
// refused with BAD_VALUE (the connection stays open) and never found; the
// library refuses such names and descriptors before asking the manager.
TEST_F(HostilePeerTest, NamesThatBreakTheRulesAreRefusedAndNeverFound) {
  using namespace ipc::wire;
  const std::u16string withNul(u"a\0b", 3);
  const String16 badNames[] = {String16(withNul.data(), withNul.size()), String16(u"a\xd800", 2),
                               String16(u"\x1b[2J", 4)};
  RawPeer peer;
  ASSERT_EQ(peer.open(platform_.socket()), ipc::OK);
  Frame reply;
  for (const String16& name : badNames) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(name.data(), name.size())));
    ASSERT_EQ(peer.call(encodeRegisterRequest({name, "@nowhere", 1}), kManagerReply, &reply), ipc::OK);
    EXPECT_EQ(decodeStatusReply(reply.view()), ipc::BAD_VALUE);
    ASSERT_EQ(peer.call(encodeLookupRequest(name), kManagerReply, &reply), ipc::OK);
    EXPECT_EQ(decodeStatusReply(reply.view()), ipc::NAME_NOT_FOUND);
  }
  ASSERT_EQ(peer.call(encodeRegisterRequest({String16("ab"), "@nowhere", 1}), kManagerReply, &reply), ipc::OK);
  EXPECT_EQ(decodeStatusReply(reply.view()), ipc::OK) << "the connection is still served";
  EXPECT_EQ(namesOf(manager_->enumerateServices()), (std::vector<std::string>{"ab", "calc", "echo", "mute"}));

  ipc::ServiceHost host;
  EXPECT_EQ(host.addService(badNames[1], ipc::make<Recorder>()), ipc::BAD_VALUE);
  class BadDescriptor : public ipc::LocalBinder {
   public:
    BadDescriptor() : LocalBinder(String16(u"x\x07", 2)) {}
    ipc::status_t onTransaction(uint32_t, const ipc::Parcel&, ipc::Parcel*, uint32_t) override { return ipc::OK; }
  };
  EXPECT_EQ(host.addService(String16("fine"), ipc::make<BadDescriptor>()), ipc::BAD_VALUE);
  EXPECT_EQ(platform_.manager().standardError().find("\"fine\""), std::string::npos) << "never sent";
}

}  // namespace
