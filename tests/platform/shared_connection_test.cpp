// Proxies of one host share one connection to it: what that sharing must
// not break (replies reach the caller that asked, a dead host fails every
// proxy at once, hosts stay apart, a connection outlives the proxies that
// opened it only briefly) and what it must achieve (one connection, not
// one per proxy), observed from the host's side where possible.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "HostConnectionRegistry.h"
#include "fake_host.h"
#include "ipc/IServiceManager.h"
#include "ipc/RemoteBinder.h"
#include "ipc/ServiceHost.h"
#include "platform_processes.h"

namespace {

using ipc::Parcel;
using ipc::String16;
using platformtest::call;
using platformtest::FakeHost;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The sockets process `pid` has open: for a host, its listening socket,
// its link to the manager and one per client connection.
int openSockets(pid_t pid) {
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return -1;
  int sockets = 0;
  while (const dirent* entry = readdir(listing)) {
    char target[64] = {};
    const std::string path = directory + "/" + entry->d_name;
    if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("socket:", 0) == 0) {
      ++sockets;
    }
  }
  closedir(listing);
  return sockets;
}

Parcel echoData(int32_t first, int32_t second) {
  Parcel data;
  data.writeInt32(first);
  data.writeInt32(second);
  return data;
}

// True when `object` echoes a parcel of the two numbers back unchanged.
bool echoes(const ipc::sp<ipc::IBinder>& object, int32_t first, int32_t second) {
  platformtest::CallResult result = call(object, 1, echoData(first, second));
  return result.status == ipc::OK && result.reply.readInt32() == first &&
         result.reply.readInt32() == second && result.reply.dataAvail() == 0;
}

// A unique abstract address for a fake host of this test process.
std::string fakeAddress(const char* name) {
  return "@platform-test/" + std::to_string(getpid()) + "/" + name;
}

// What a fake host answered: which host, and the handle the frame carried.
struct Answer {
  ipc::status_t status;
  int32_t host;
  int32_t handle;
};

Answer ask(const ipc::sp<ipc::IBinder>& object) {
  platformtest::CallResult result = call(object, 1, Parcel());
  Answer answer{result.status, -1, -1};
  if (result.status == ipc::OK) {
    answer.host = result.reply.readInt32();
    answer.handle = result.reply.readInt32();
  }
  return answer;
}

class SharedConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    platform_.startManager();
    platform_.startHost();
    manager_ = ipc::defaultServiceManager();
    ASSERT_NE(manager_, nullptr);
    // The host's listening socket and its link to the manager; no client
    // has connected to this new host yet.
    idleHostSockets_ = openSockets(platform_.host().pid());
    ASSERT_GE(idleHostSockets_, 2);
  }

  ipc::sp<ipc::IBinder> find(const char* name) { return manager_->findService(String16(name)); }
  int hostConnections() { return openSockets(platform_.host().pid()) - idleHostSockets_; }

  platformtest::PlatformProcesses platform_;
  ipc::sp<ipc::IServiceManager> manager_;
  int idleHostSockets_ = 0;
};

TEST_F(SharedConnectionTest, ProxiesOfOneHostShareOneConnectionWhileInUse) {
  std::vector<ipc::sp<ipc::IBinder>> proxies = {find("echo"), find("calc"), find("mute"), find("echo")};
  for (const auto& proxy : proxies) ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(hostConnections(), 0) << "a proxy connects on its first transaction, not before";
  EXPECT_TRUE(echoes(proxies[0], 1, 2));
  EXPECT_EQ(platformtest::descriptorOf(proxies[1]), "demo.ICalculator");
  EXPECT_EQ(platformtest::descriptorOf(proxies[2]), "");
  EXPECT_TRUE(echoes(proxies[3], 3, 4));
  EXPECT_EQ(hostConnections(), 1);

  // A listing's pattern: a fresh proxy per object, each dropped at once.
  for (int round = 0; round < 50; ++round) {
    proxies.clear();
    EXPECT_EQ(platformtest::descriptorOf(find(round % 2 ? "echo" : "calc")),
              round % 2 ? "demo.IEcho" : "demo.ICalculator");
  }
  EXPECT_EQ(hostConnections(), 1) << "the idle connection is taken up again";
}

TEST_F(SharedConnectionTest, AnIdleConnectionClosesAfterItsLinger) {
  ASSERT_TRUE(echoes(find("echo"), 1, 2));
  ASSERT_EQ(hostConnections(), 1);
  std::this_thread::sleep_for(ipc::wire::HostConnectionRegistry::kIdleLinger + milliseconds(200));
  // The registry applies its rules when it is next used, here by a proxy
  // of another host that comes and goes.
  FakeHost other(fakeAddress("linger"), [](int, int, const ipc::wire::TransactionHeader& header) {
    return FakeHost::answer(1, header);
  });
  EXPECT_EQ(ask(ipc::make<ipc::RemoteBinder>(fakeAddress("linger"), 5)).handle, 5);
  EXPECT_TRUE(testsupport::eventually([&] { return hostConnections() == 0; }, milliseconds(2000)));
}

TEST_F(SharedConnectionTest, AKilledHostFailsEveryProxyAtOnceAndForGood) {
  ipc::sp<ipc::IBinder> echo = find("echo");
  ipc::sp<ipc::IBinder> calc = find("calc");
  ipc::sp<ipc::IBinder> unused = find("mute");  // never called before the host dies
  ASSERT_TRUE(echoes(echo, 1, 2));
  ASSERT_EQ(platformtest::descriptorOf(calc), "demo.ICalculator");
  ipc::sp<ipc::IBinder> lateProxy = ipc::make<ipc::RemoteBinder>(
      static_cast<ipc::RemoteBinder*>(echo.get())->endpoint(), 2);
  platform_.host().signal(SIGKILL);
  platform_.host().wait();
  for (const auto& proxy : {calc, echo, unused, lateProxy}) {
    const auto start = steady_clock::now();
    EXPECT_EQ(call(proxy, 1, Parcel()).status, ipc::DEAD_OBJECT);
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(call(proxy, 1, Parcel()).status, ipc::DEAD_OBJECT);
  }
  // The restarted host listens elsewhere and serves new proxies at once.
  platform_.startHost();
  EXPECT_TRUE(echoes(find("echo"), 5, 6));
  EXPECT_EQ(call(echo, 1, Parcel()).status, ipc::DEAD_OBJECT);
}

TEST_F(SharedConnectionTest, ProxiesOfTwoHostsDoNotInterfere) {
  FakeHost fake(fakeAddress("second"), [](int, int, const ipc::wire::TransactionHeader& header) {
    return FakeHost::answer(7, header);
  });
  ipc::sp<ipc::IBinder> echo = find("echo");
  ipc::sp<ipc::IBinder> other = ipc::make<ipc::RemoteBinder>(fakeAddress("second"), 3);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(echoes(echo, round, -round));
    Answer answer = ask(other);
    ASSERT_EQ(answer.status, ipc::OK);
    ASSERT_EQ(answer.host, 7);
    ASSERT_EQ(answer.handle, 3);
  }
  EXPECT_EQ(hostConnections(), 1);
  EXPECT_EQ(fake.connections(), 1);
  fake.stop();
  EXPECT_EQ(ask(other).status, ipc::DEAD_OBJECT);
  EXPECT_TRUE(echoes(echo, 8, 9)) << "another host's death touches no one else";
}

TEST_F(SharedConnectionTest, AProxyOutlivingTheOthersKeepsTheConnection) {
  ipc::sp<ipc::IBinder> first = find("echo");
  ipc::sp<ipc::IBinder> survivor = find("echo");
  ASSERT_TRUE(echoes(first, 1, 1));
  ASSERT_TRUE(echoes(survivor, 2, 2));
  first.clear();
  EXPECT_TRUE(echoes(survivor, 3, 3));
  // Dropping every other proxy of the host, more than the idle limit, and
  // proxies of other hosts coming and going, never closes it under the
  // survivor.
  for (int other = 0; other < static_cast<int>(ipc::wire::HostConnectionRegistry::kMaxIdle) + 2; ++other) {
    const std::string address = fakeAddress(("idle-" + std::to_string(other)).c_str());
    FakeHost fake(address, [](int, int, const ipc::wire::TransactionHeader& header) {
      return FakeHost::answer(1, header);
    });
    EXPECT_EQ(ask(ipc::make<ipc::RemoteBinder>(address, 1)).status, ipc::OK);
    EXPECT_TRUE(echoes(find("echo"), other, other));
  }
  EXPECT_TRUE(echoes(survivor, 4, 4));
  EXPECT_EQ(hostConnections(), 1);
}

TEST_F(SharedConnectionTest, ConcurrentCallersEachGetTheirOwnReply) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  ipc::sp<ipc::IBinder> sharedProxy = find("echo");
  std::atomic<int> wrongReplies{0};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      // Half the threads share one proxy, the others have their own.
      ipc::sp<ipc::IBinder> proxy = thread % 2 ? sharedProxy : find("echo");
      for (int i = 0; i < kCalls; ++i) {
        if (proxy == nullptr || !echoes(proxy, thread, i)) ++wrongReplies;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongReplies.load(), 0);
  // Threads that connected at the same moment keep only one connection.
  EXPECT_TRUE(testsupport::eventually([&] { return hostConnections() == 1; }, milliseconds(2000)));
}

// Transactions answered by the scripted stand-in for a host.
class FakeHostConnectionTest : public testing::Test {};

TEST_F(FakeHostConnectionTest, ANewHostAtTheSameEndpointIsNotTakenForItsDeadPredecessor) {
  const std::string address = fakeAddress("reused");
  auto first = std::make_unique<FakeHost>(
      address, [](int, int, const ipc::wire::TransactionHeader& header) { return FakeHost::answer(1, header); });
  ipc::sp<ipc::IBinder> old = ipc::make<ipc::RemoteBinder>(address, 2);
  ASSERT_EQ(ask(old).host, 1);
  ASSERT_EQ(ask(ipc::make<ipc::RemoteBinder>(address, 3)).host, 1);  // leaves the connection idle

  first.reset();  // the host exits; a new one takes the same address
  FakeHost second(address, [](int, int, const ipc::wire::TransactionHeader& header) {
    return FakeHost::answer(2, header);
  });
  // A proxy that never talked to the first host finds the shared
  // connection dead and reaches the new host instead.
  Answer fresh = ask(ipc::make<ipc::RemoteBinder>(address, 4));
  EXPECT_EQ(fresh.status, ipc::OK);
  EXPECT_EQ(fresh.host, 2);
  EXPECT_EQ(fresh.handle, 4);
  // A proxy of the first host must not reach the objects of the second.
  EXPECT_EQ(ask(old).status, ipc::DEAD_OBJECT);
  EXPECT_EQ(ask(old).status, ipc::DEAD_OBJECT);
}

TEST_F(FakeHostConnectionTest, AGarbledReplyEndsTheConnectionButNotTheProxies) {
  const std::string address = fakeAddress("garbled");
  FakeHost host(address, [](int connection, int transaction, const ipc::wire::TransactionHeader& header) {
    // The second reply on the first connection lacks the frame magic.
    if (connection == 0 && transaction == 1) return FakeHost::Bytes(16, 0x5a);
    return FakeHost::answer(connection, header);
  });
  ipc::sp<ipc::IBinder> a = ipc::make<ipc::RemoteBinder>(address, 1);
  ipc::sp<ipc::IBinder> b = ipc::make<ipc::RemoteBinder>(address, 2);
  EXPECT_EQ(ask(a).status, ipc::OK);
  EXPECT_EQ(ask(b).status, ipc::BAD_PARCEL);
  // Both proxies go on over a new connection: the host is alive.
  Answer afterA = ask(a);
  EXPECT_EQ(afterA.status, ipc::OK);
  EXPECT_EQ(afterA.host, 1);
  EXPECT_EQ(afterA.handle, 1);
  EXPECT_EQ(ask(b).handle, 2);
  EXPECT_EQ(host.connections(), 2);
}

}  // namespace
