// Faults and load across real processes: a host killed while `service
// list` walks its names, a manager that falls silent while it does, peers
// whose replies never finish, and a hundred client processes at once
// against the manager and a host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrameChannel.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "ipc/ReplyTimeout.h"
#include "ipc/ServiceHost.h"
#include "platform_processes.h"

namespace {

using ipc::String16;
using namespace platformtest;
using ProcessFaultTest = PlatformTest;

// A host run by hand in this process, for one name sorted before the
// sample services: it answers one descriptor query when the test lets it,
// so a listing can be held at its first entry.
class GateHost {
 public:
  explicit GateHost(const std::string& name)
      : endpoint_("@platform-test/" + std::to_string(getpid()) + "/gate"),
        listener_(ipc::wire::listenOn(endpoint_, 4)) {
    ipc::wire::Frame reply;
    if (listener_ < 0 || registration_.open(ipc::serviceManagerSocketPath()) != ipc::OK ||
        registration_.call(ipc::wire::encodeRegisterRequest({String16(name.c_str()), endpoint_, 1}),
                           ipc::wire::kManagerReply, &reply) != ipc::OK ||
        ipc::wire::decodeStatusReply(reply.view()) != ipc::OK) {
      throw std::runtime_error("cannot register the gate host");
    }
  }
  ~GateHost() {
    if (client_ >= 0) close(client_);
    close(listener_);
  }

  // Waits for a client's transaction; false when none came in time.
  bool awaitQuery() {
    pollfd incoming{listener_, POLLIN, 0};
    if (poll(&incoming, 1, static_cast<int>(testsupport::scaled(milliseconds(10000)).count())) != 1) return false;
    client_ = accept(listener_, nullptr, nullptr);
    ipc::wire::FrameDecoder decoder;
    ipc::wire::Frame frame;
    while (decoder.next(&frame) == ipc::wire::FrameStatus::kNeedMore) {
      ssize_t got = recv(client_, decoder.writableSpace(4096), 4096, 0);
      if (got <= 0) return false;
      decoder.commit(static_cast<size_t>(got));
    }
    return frame.type == ipc::wire::kTransaction;
  }
  bool answer(const char* descriptor) {
    ipc::Parcel reply;
    reply.writeString16(String16(descriptor));
    const Bytes bytes = ipc::wire::encodeTransactionReply(ipc::OK, reply);
    return send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

 private:
  const std::string endpoint_;
  const int listener_;
  RawPeer registration_;  // the name lives as long as this connection
  int client_ = -1;
};

// The listing was taken before the host died: every name is still listed,
// with an empty descriptor from the moment the host is gone, and the run
// ends normally.
TEST_F(ProcessFaultTest, ListingCompletesWhenAHostIsKilledMidway) {
  GateHost gate("a-gate");
  testsupport::ChildProcess list({testsupport::binaryPath("service"), "list"}, platform_.environment());
  ASSERT_TRUE(gate.awaitQuery()) << list.standardError();
  platform_.killHost();
  ASSERT_TRUE(gate.answer("test.IGate"));
  const testsupport::RunResult status = list.wait();
  ASSERT_TRUE(status.exited) << "signaled: " << status.signaled;
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(list.standardOutput(),
            "Found 4 services:\n0\ta-gate: [test.IGate]\n1\tcalc: []\n2\techo: []\n3\tmute: []\n");
  EXPECT_EQ(list.standardError(), "");
}

// A manager, forked from this process, that lists "a", "b" and "c" and
// then answers the lookups of "a" (at an endpoint where nobody listens)
// and "b" (not found), but never that of "c".
class FallingSilentManager {
 public:
  explicit FallingSilentManager(const std::string& path) : listener_(ipc::wire::listenOn(path, 4)) {
    if (listener_ < 0 || fcntl(listener_, F_SETFL, 0) != 0) throw std::runtime_error("cannot listen on " + path);
    pid_ = testsupport::forkTiedCopy();
    if (pid_ < 0) throw std::runtime_error("cannot fork the manager");
    if (pid_ == 0) serve();
  }
  ~FallingSilentManager() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(listener_);
  }
  FallingSilentManager(const FallingSilentManager&) = delete;
  FallingSilentManager& operator=(const FallingSilentManager&) = delete;

 private:
  [[noreturn]] void serve() {
    const int fd = accept(listener_, nullptr, nullptr);
    ipc::wire::FrameDecoder decoder;
    ipc::wire::Frame frame;
    for (ssize_t got; (got = recv(fd, decoder.writableSpace(4096), 4096, 0)) > 0;) {
      decoder.commit(static_cast<size_t>(got));
      while (decoder.next(&frame) == ipc::wire::FrameStatus::kFrame) {
        Bytes reply;
        String16 name;
        if (frame.type == ipc::wire::kListRequest) {
          ipc::wire::appendListReply({String16("a"), String16("b"), String16("c")}, false, &reply);
        } else if (ipc::wire::decodeLookupRequest(frame.view(), &name) == ipc::OK && name == String16("a")) {
          reply = ipc::wire::encodeLookupReply({"@platform-test/" + std::to_string(getpid()) + "/nowhere", 1});
        } else if (name == String16("b")) {
          reply = ipc::wire::encodeStatusReply(ipc::NAME_NOT_FOUND);
        }
        if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) _exit(1);
      }
    }
    _exit(0);
  }

  const int listener_;
  pid_t pid_ = -1;
};

// A manager that stops answering part way through a listing ends it as no
// manager: the lines already printed stay, and nothing of the entry being
// looked up is written.
TEST(SilentManagerTest, ListingEndsAsNoManagerWhenALookupIsNotAnswered) {
  testsupport::TempDir directory;
  const std::string socket = directory.file("manager.socket");
  FallingSilentManager manager(socket);
  std::vector<std::string> command = testsupport::wrappedCommand(testsupport::binaryPath("service"));
  command.emplace_back("list");
  const testsupport::RunResult list = testsupport::runToEnd(
      command, {{ipc::kServiceManagerSocketVariable, socket},
                {ipc::kReplyTimeoutVariable, std::to_string(testsupport::scaled(milliseconds(300)).count())}});
  EXPECT_EQ(list.code, 20);
  EXPECT_EQ(list.out, "Found 3 services:\n0\ta: []\n1\tb: []\n");
  EXPECT_EQ(list.err, "service: Unable to get default service manager!\n");
}

// What one client process found, sent back to the test through a pipe.
struct ClientTally {
  int32_t lookupsFailed = 0;  // no manager, or "echo" not found
  int32_t callsFailed = 0;    // a status other than OK: an error or a lost reply
  int32_t wrongReplies = 0;   // OK, but not the bytes sent (another caller's, or garbled)
  int32_t answered = 0;       // OK with exactly the bytes sent
};

// One client: its own manager connection, then `calls` times a fresh
// lookup of "echo" and a call whose parcel names the client and the call.
ClientTally runClient(int client, int calls) {
  ClientTally tally;
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  for (int i = 0; i < calls; ++i) {
    ipc::sp<ipc::IBinder> echo = manager ? manager->findService(String16("echo")) : nullptr;
    if (echo == nullptr) {
      ++tally.lookupsFailed;
      continue;
    }
    ipc::Parcel data;
    data.writeInt32(client);
    data.writeInt32(i);
    data.writeString16(String16(("client " + std::to_string(client) + " call " + std::to_string(i)).c_str()));
    CallResult result = call(echo, 1, data);
    if (result.status != ipc::OK) {
      ++tally.callsFailed;
    } else if (bytesOf(result.reply) != bytesOf(data)) {
      ++tally.wrongReplies;
    } else {
      ++tally.answered;
    }
  }
  return tally;
}

// A hundred client processes, released together, each making a thousand
// lookups and calls (fewer under a slow checker, see scaledCount).
TEST_F(ProcessFaultTest, HundredConcurrentClientsLoseNoReply) {
  const int clients = testsupport::scaledCount(100);
  const int calls = testsupport::scaledCount(1000);
  int results[2], start[2];
  ASSERT_EQ(pipe(results), 0);
  ASSERT_EQ(pipe(start), 0);
  std::vector<std::unique_ptr<testsupport::ForkedCopy>> children;
  children.reserve(static_cast<size_t>(clients));
  for (int client = 0; client < clients; ++client) {
    children.push_back(std::make_unique<testsupport::ForkedCopy>([&, client] {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) != 0) return 3;  // released when the test closes its end
      ClientTally tally = runClient(client, calls);
      return write(results[1], &tally, sizeof tally) == sizeof tally ? 0 : 4;
    }));
  }
  close(start[0]);
  close(start[1]);
  close(results[1]);
  ClientTally total;
  int reports = 0;
  for (ClientTally tally; read(results[0], &tally, sizeof tally) == sizeof tally; ++reports) {
    total.lookupsFailed += tally.lookupsFailed;
    total.callsFailed += tally.callsFailed;
    total.wrongReplies += tally.wrongReplies;
    total.answered += tally.answered;
  }
  close(results[0]);
  for (auto& child : children) {
    const testsupport::RunResult end = child->join();
    EXPECT_TRUE(end.succeeded()) << "client status " << end.code;
  }
  EXPECT_EQ(reports, clients);
  EXPECT_EQ(total.lookupsFailed, 0);
  EXPECT_EQ(total.callsFailed, 0);
  EXPECT_EQ(total.wrongReplies, 0);
  EXPECT_EQ(total.answered, clients * calls);
  EXPECT_TRUE(platform_.manager().running());
  EXPECT_TRUE(platform_.host().running());
}

// A manager and a host whose every reply trickles in one byte every half
// second, never finishing in time: every blocking call of the library ends
// by its one deadline of 10 s, not 10 s per read. Run side by side: a
// lookup and a listing by the `service` tool, a transaction, and a
// registration.
TEST(SlowPeerTest, EveryBlockingCallEndsByItsDeadline) {
  PlatformProcesses platform;
  const Bytes reply = frameHeader(ipc::wire::kManagerReply, 100, Bytes(100, 0));
  Trickler manager(platform.socket(), reply, milliseconds(500));
  const std::string hostAddress = "@platform-test/" + std::to_string(getpid()) + "/trickler";
  Trickler host(hostAddress, reply, milliseconds(500));
  const auto start = std::chrono::steady_clock::now();
  testsupport::ChildProcess check({testsupport::binaryPath("service"), "check", "echo"}, platform.environment());
  testsupport::ChildProcess list({testsupport::binaryPath("service"), "list"}, platform.environment());
  ipc::status_t registered = ipc::OK;
  std::thread registering([&] {
    ipc::ServiceHost registrant;
    registered = registrant.addService(String16("late"), ipc::make<Recorder>());
  });
  const CallResult call = platformtest::call(ipc::make<ipc::RemoteBinder>(hostAddress, 1), 1);
  EXPECT_EQ(call.status, ipc::TIMED_OUT);
  EXPECT_EQ(call.reply.errorCheck(), ipc::TIMED_OUT);
  registering.join();
  EXPECT_EQ(registered, ipc::NO_SERVICE_MANAGER) << "kept, to be registered once the manager answers";
  // A manager that does not answer is no manager: never "not found" or an
  // empty list.
  const milliseconds limit = ipc::kDefaultReplyTimeout;
  const std::string noManager = "service: Unable to get default service manager!\n";
  EXPECT_EQ(check.wait(limit * 2).code, 20);
  EXPECT_EQ(check.standardOutput() + check.standardError(), noManager);
  EXPECT_EQ(list.wait(limit * 2).code, 20);
  EXPECT_EQ(list.standardOutput() + list.standardError(), noManager);
  const long long elapsed = testsupport::millisecondsSince(start);
  EXPECT_GE(elapsed, limit.count());
  EXPECT_LT(elapsed, limit.count() + testsupport::scaled(milliseconds(2000)).count());
}

}  // namespace
