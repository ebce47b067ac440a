// What other processes may do to the manager and to hosts: oversized and
// malformed frames, stalled connections, name hijacks and registrations by
// other users. None of it may crash them or delay anyone else.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "FrameChannel.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "ipc/ServiceHost.h"
#include "platform_processes.h"

namespace {

using ipc::String16;
using ipc::wire::FrameChannel;
using namespace platformtest;

using HostilePeerTest = PlatformTest;

// A new client is served by the manager and the host, and so is `echo`.
bool everyoneIsStillServed(const ipc::sp<ipc::IBinder>& echo) {
  ipc::sp<ipc::IServiceManager> fresh = ipc::defaultServiceManager();
  ipc::sp<ipc::IBinder> found = fresh ? fresh->findService(String16("echo")) : nullptr;
  return found && echoes(found, 1, 2) && echoes(echo, 3, 4);
}

// The manager answers garbage with a status (its client may be waiting)
// and closes that connection; a host just closes it.
TEST_F(HostilePeerTest, GarbageClosesOnlyThatConnection) {
  using namespace ipc::wire;
  ipc::sp<ipc::IBinder> echo = find("echo");
  const ipc::status_t toHost = 1;  // no reply: sent to the host
  const struct {
    const char* name;
    Bytes bytes;
    ipc::status_t reply;
  } cases[] = {
      {"frame over the limit", frameHeader(kLookupRequest, 2 * 1024 * 1024), ipc::TOO_LARGE},
      {"text", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '\n'}, ipc::BAD_PARCEL},
      {"unknown frame type", frameHeader(77, 0), ipc::BAD_PARCEL},
      {"transaction to the manager", frameHeader(kTransaction, 0), ipc::BAD_PARCEL},
      {"lookup without a name", frameHeader(kLookupRequest, 0), ipc::BAD_PARCEL},
      {"negative name length", frameHeader(kLookupRequest, 4, {0xfe, 0xff, 0xff, 0xff}), ipc::BAD_PARCEL},
      {"list with trailing bytes", frameHeader(kListRequest, 8, {0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4}),
       ipc::BAD_PARCEL},
      {"random bytes to a host", Bytes(64, 0xa5), toHost},
      {"frame over the limit to a host", frameHeader(kTransaction, 0xffffff), toHost},
      {"manager request to a host", frameHeader(kLookupRequest, 0), toHost},
      {"transaction shorter than its header", frameHeader(kTransaction, 4, {1, 0, 0, 0}), toHost},
  };
  int toManager = 0;
  for (const auto& garbage : cases) {
    SCOPED_TRACE(garbage.name);
    FrameChannel channel;
    ASSERT_EQ(channel.open(garbage.reply == toHost ? endpointOf(echo) : platform_.socket(), milliseconds(5000)),
              ipc::OK);
    ASSERT_EQ(channel.send(garbage.bytes), ipc::OK);
    Frame reply;
    if (garbage.reply != toHost) {
      ++toManager;
      ASSERT_EQ(channel.receive(&reply), ipc::OK);
      EXPECT_EQ(decodeStatusReply(reply), garbage.reply);
    }
    EXPECT_EQ(channel.receive(&reply), ipc::DEAD_OBJECT) << "the connection must be closed";
    EXPECT_TRUE(everyoneIsStillServed(echo));
  }
  // A well-formed transaction for an object the host does not have.
  FrameChannel channel;
  ASSERT_EQ(channel.open(endpointOf(echo), milliseconds(5000)), ipc::OK);
  Frame reply;
  ASSERT_EQ(channel.call(encodeTransaction({999, 1, 0}, ipc::Parcel()), kTransactionReply, &reply), ipc::OK);
  ipc::Parcel parcel;
  EXPECT_EQ(decodeTransactionReply(reply, &parcel), ipc::DEAD_OBJECT);

  EXPECT_TRUE(platform_.manager().running());
  EXPECT_TRUE(platform_.host().running());
  const std::string log = platform_.manager().standardError();
  int closings = 0;
  for (size_t at = 0; (at = log.find("; closing", at)) != std::string::npos; ++at) ++closings;
  EXPECT_EQ(closings, toManager) << log;
}

TEST_F(HostilePeerTest, StalledPeersDelayNoOne) {
  ipc::sp<ipc::IBinder> echo = find("echo");
  // Half a frame that will never be completed, to the manager and the host.
  FrameChannel managerStall;
  FrameChannel hostStall;
  ASSERT_EQ(managerStall.open(platform_.socket(), milliseconds(5000)), ipc::OK);
  ASSERT_EQ(hostStall.open(endpointOf(echo), milliseconds(5000)), ipc::OK);
  ASSERT_EQ(managerStall.send(frameHeader(ipc::wire::kLookupRequest, 100, Bytes(10, 0))), ipc::OK);
  ASSERT_EQ(hostStall.send(frameHeader(ipc::wire::kTransaction, 100, Bytes(10, 0))), ipc::OK);

  // A peer that sends requests without ever reading the replies, until the
  // manager has stopped reading it for a while: it serves the others.
  int flooder = ipc::wire::connectTo(platform_.socket(), milliseconds(0));
  ASSERT_GE(flooder, 0);
  ASSERT_TRUE(ipc::wire::setNonBlocking(flooder));
  Bytes list = ipc::wire::encodeListRequest(nullptr);
  size_t sent = 0;
  pollfd writable{flooder, POLLOUT, 0};
  for (int round = 0; round < 1000 && (round == 0 || poll(&writable, 1, 200) > 0); ++round) {
    for (ssize_t n; (n = send(flooder, list.data(), list.size(), MSG_NOSIGNAL)) > 0;) sent += static_cast<size_t>(n);
  }
  EXPECT_GT(sent, list.size() * 100);

  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(everyoneIsStillServed(echo));
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  close(flooder);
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
  EXPECT_EQ(second.status.code, 1);
  EXPECT_NE(second.err.find("cannot register echo: -17 ALREADY_EXISTS"), std::string::npos);
  EXPECT_EQ(descriptorOf(find("echo")), "demo.IEcho");
  EXPECT_TRUE(echoes(find("echo"), 1, 2));
  EXPECT_NE(platform_.manager().standardError().find("refused \"echo\": -17 ALREADY_EXISTS"), std::string::npos);
}

// A forked child becomes the user "nobody" (keeping group root: only the
// user counts) and then talks to the manager itself: it may look names up
// but not register one. (The suite runs as root; the credentials are taken
// when the child connects.)
TEST_F(HostilePeerTest, OnlyRootOrTheManagersUserMayRegister) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ASSERT_EQ(chmod(platform_.directory().path().c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setuid(65534) != 0) _exit(10);
    ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
    if (manager == nullptr || manager->findService(String16("echo")) == nullptr) _exit(11);
    ipc::ServiceHost host;
    _exit(host.addService(String16("squatter"), ipc::make<Recorder>()) == ipc::PERMISSION_DENIED ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(find("squatter"), nullptr);
  EXPECT_NE(platform_.manager().standardError().find("uid 65534) refused \"squatter\": -1 PERMISSION_DENIED"),
            std::string::npos);
}

}  // namespace
