// What other processes may do to the manager and to hosts: oversized and
// malformed frames, stalled connections, name hijacks and registrations by
// other users. None of it may crash them or delay anyone else.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "Frame.h"
#include "FrameChannel.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "ipc/IServiceManager.h"
#include "ipc/RemoteBinder.h"
#include "ipc/ServiceHost.h"
#include "platform_processes.h"

namespace {

using ipc::String16;
using ipc::wire::Frame;
using ipc::wire::FrameChannel;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

Bytes header(uint32_t magic, uint32_t type, uint32_t length) {
  Bytes bytes(12);
  ipc::wire::storeLittleEndian32(bytes.data(), magic);
  ipc::wire::storeLittleEndian32(bytes.data() + 4, type);
  ipc::wire::storeLittleEndian32(bytes.data() + 8, length);
  return bytes;
}

Bytes operator+(Bytes left, const Bytes& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

class HostilePeerTest : public testing::Test {
 protected:
  void SetUp() override {
    platform_.startManager();
    platform_.startHost();
    manager_ = ipc::defaultServiceManager();
    ASSERT_NE(manager_, nullptr);
    echo_ = manager_->findService(String16("echo"));
    ASSERT_NE(echo_, nullptr);
  }

  // The host's own socket address, as the manager gave it out.
  std::string hostEndpoint() { return static_cast<ipc::RemoteBinder*>(echo_.get())->endpoint(); }

  bool everyoneIsStillServed() {
    ipc::sp<ipc::IServiceManager> fresh = ipc::defaultServiceManager();
    ipc::sp<ipc::IBinder> echo = fresh ? fresh->findService(String16("echo")) : nullptr;
    return echo && platformtest::call(echo, 1, ipc::Parcel()).status == ipc::OK &&
           platformtest::call(echo_, 1, ipc::Parcel()).status == ipc::OK;
  }

  platformtest::PlatformProcesses platform_;
  ipc::sp<ipc::IServiceManager> manager_;
  ipc::sp<ipc::IBinder> echo_;
};

struct GarbageCase {
  const char* name;
  Bytes bytes;
  ipc::status_t managerReply;  // what the manager answers before closing
};

class ManagerGarbageTest : public HostilePeerTest, public testing::WithParamInterface<GarbageCase> {};

TEST_P(ManagerGarbageTest, ClosesOnlyThatConnection) {
  FrameChannel channel;
  ASSERT_EQ(channel.open(platform_.socket(), milliseconds(5000)), ipc::OK);
  ASSERT_EQ(channel.send(GetParam().bytes), ipc::OK);
  Frame reply;
  ASSERT_EQ(channel.receive(&reply), ipc::OK);
  EXPECT_EQ(ipc::wire::decodeStatusReply(reply), GetParam().managerReply);
  EXPECT_EQ(channel.receive(&reply), ipc::DEAD_OBJECT) << "the connection must be closed";
  EXPECT_TRUE(platform_.manager().running());
  EXPECT_TRUE(everyoneIsStillServed());
  EXPECT_NE(platform_.manager().standardError().find("closing"), std::string::npos);
}

const uint32_t kMagic = ipc::wire::kFrameMagic;

INSTANTIATE_TEST_SUITE_P(
    Frames, ManagerGarbageTest,
    testing::Values(
        GarbageCase{"OverTheSizeLimit", header(kMagic, ipc::wire::kLookupRequest, 2 * 1024 * 1024), ipc::TOO_LARGE},
        GarbageCase{"JustOverTheSizeLimit", header(kMagic, ipc::wire::kLookupRequest, ipc::wire::kMaxPayloadSize + 1),
                    ipc::TOO_LARGE},
        GarbageCase{"TextInsteadOfFrames", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '\n'},
                    ipc::BAD_PARCEL},
        GarbageCase{"UnknownFrameType", header(kMagic, 77, 0), ipc::BAD_PARCEL},
        GarbageCase{"TransactionSentToTheManager", header(kMagic, ipc::wire::kTransaction, 0), ipc::BAD_PARCEL},
        GarbageCase{"LookupWithoutAName", header(kMagic, ipc::wire::kLookupRequest, 0), ipc::BAD_PARCEL},
        GarbageCase{"LookupWithNegativeLength",
                    header(kMagic, ipc::wire::kLookupRequest, 4) + Bytes{0xfe, 0xff, 0xff, 0xff}, ipc::BAD_PARCEL},
        GarbageCase{"ListWithTrailingBytes",
                    header(kMagic, ipc::wire::kListRequest, 8) + Bytes{0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4},
                    ipc::BAD_PARCEL}),
    [](const testing::TestParamInfo<GarbageCase>& testCase) { return std::string(testCase.param.name); });

TEST_F(HostilePeerTest, HostSurvivesMalformedFramesAndUnknownObjects) {
  const std::vector<Bytes> garbage = {
      Bytes(64, 0xa5),
      header(kMagic, ipc::wire::kTransaction, 0xffffff),
      header(kMagic, ipc::wire::kLookupRequest, 0),
      header(kMagic, ipc::wire::kTransaction, 4) + Bytes{1, 0, 0, 0},  // shorter than its header
  };
  for (const Bytes& bytes : garbage) {
    FrameChannel channel;
    ASSERT_EQ(channel.open(hostEndpoint(), milliseconds(5000)), ipc::OK);
    ASSERT_EQ(channel.send(bytes), ipc::OK);
    Frame reply;
    EXPECT_EQ(channel.receive(&reply), ipc::DEAD_OBJECT);
  }
  // A well-formed transaction for an object the host does not have.
  FrameChannel channel;
  ASSERT_EQ(channel.open(hostEndpoint(), milliseconds(5000)), ipc::OK);
  Frame reply;
  ASSERT_EQ(channel.call(ipc::wire::encodeTransaction({999, 1, 0}, ipc::Parcel()),
                         ipc::wire::kTransactionReply, &reply),
            ipc::OK);
  ipc::Parcel parcel;
  EXPECT_EQ(ipc::wire::decodeTransactionReply(reply, &parcel), ipc::DEAD_OBJECT);
  EXPECT_TRUE(platform_.host().running());
  EXPECT_TRUE(everyoneIsStillServed());
}

TEST_F(HostilePeerTest, StalledPeersDelayNoOne) {
  // Half a frame that will never be completed, to the manager and the host.
  FrameChannel managerStall;
  FrameChannel hostStall;
  ASSERT_EQ(managerStall.open(platform_.socket(), milliseconds(5000)), ipc::OK);
  ASSERT_EQ(hostStall.open(hostEndpoint(), milliseconds(5000)), ipc::OK);
  Bytes partial = header(kMagic, ipc::wire::kLookupRequest, 100) + Bytes(10, 0);
  ASSERT_EQ(managerStall.send(partial), ipc::OK);
  ASSERT_EQ(hostStall.send(header(kMagic, ipc::wire::kTransaction, 100) + Bytes(10, 0)), ipc::OK);

  // A peer that sends requests without ever reading the replies, until its
  // socket is full: the manager stops reading it but serves the others.
  int flooder = ipc::wire::connectTo(platform_.socket(), milliseconds(0));
  ASSERT_GE(flooder, 0);
  ASSERT_TRUE(ipc::wire::setNonBlocking(flooder));
  Bytes list = ipc::wire::encodeListRequest(nullptr);
  size_t sent = 0;
  for (int i = 0; i < 2000000; ++i) {
    ssize_t n = send(flooder, list.data(), list.size(), MSG_NOSIGNAL);
    if (n < 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_GT(sent, list.size() * 100);

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(everyoneIsStillServed());
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  close(flooder);
}

TEST_F(HostilePeerTest, ANameHeldByALiveHostCannotBeTaken) {
  ipc::ServiceHost intruder;
  class Impostor : public ipc::LocalBinder {
   public:
    Impostor() : LocalBinder(String16("evil.IEcho")) {}
    ipc::status_t onTransaction(uint32_t, const ipc::Parcel&, ipc::Parcel*, uint32_t) override {
      return ipc::OK;
    }
  };
  ipc::sp<ipc::LocalBinder> impostor = ipc::make<Impostor>();
  EXPECT_EQ(intruder.addService(String16("echo"), impostor), ipc::ALREADY_EXISTS);
  EXPECT_EQ(intruder.addService(String16("echo2"), impostor), ipc::OK);
  EXPECT_EQ(platformtest::descriptorOf(manager_->findService(String16("echo"))), "demo.IEcho");
  EXPECT_NE(platform_.manager().standardError().find("refused \"echo\": -17 ALREADY_EXISTS"), std::string::npos);

  // A second sample-services host gives up on its first name.
  testsupport::RunResult second = testsupport::runToEnd(
      {testsupport::binaryPath("sample-services")},
      {{ipc::kServiceManagerSocketVariable, platform_.socket()}});
  EXPECT_EQ(second.status.code, 1);
  EXPECT_NE(second.err.find("cannot register echo: -17 ALREADY_EXISTS"), std::string::npos);
}

// A forked child becomes the unprivileged user "nobody" and then talks to
// the manager itself: it may look names up but not register one. (The
// suite runs as root; the credentials are taken when the child connects.)
TEST_F(HostilePeerTest, OnlyRootOrTheManagersUserMayRegister) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ASSERT_EQ(chmod(platform_.directory().path().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
    if (manager == nullptr) _exit(11);
    if (manager->findService(String16("echo")) == nullptr) _exit(12);
    class Anything : public ipc::LocalBinder {
     public:
      Anything() : LocalBinder(String16("x")) {}
      ipc::status_t onTransaction(uint32_t, const ipc::Parcel&, ipc::Parcel*, uint32_t) override {
        return ipc::OK;
      }
    };
    ipc::ServiceHost host;
    ipc::status_t status = host.addService(String16("squatter"), ipc::make<Anything>());
    _exit(status == ipc::PERMISSION_DENIED ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(manager_->findService(String16("squatter")), nullptr);
  EXPECT_NE(platform_.manager().standardError().find("uid 65534) refused \"squatter\": -1 PERMISSION_DENIED"),
            std::string::npos);
}

}  // namespace
