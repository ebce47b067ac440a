// The platform across processes: a real service-manager, real
// sample-services hosts (and stand-ins), and this test process as the
// client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "HostConnectionRegistry.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "ipc/RemoteBinder.h"
#include "ipc/ServiceHost.h"
#include "platform_processes.h"

namespace {

using ipc::Parcel;
using ipc::String16;
using namespace platformtest;
using std::chrono::steady_clock;
using ServicePlatformTest = PlatformTest;

TEST_F(ServicePlatformTest, FindsListsAndDescribesTheSampleServices) {
  EXPECT_EQ(namesOf(manager_->enumerateServices()), (std::vector<std::string>{"calc", "echo", "mute"}));
  EXPECT_EQ(descriptorOf(find("echo")), "demo.IEcho");
  EXPECT_EQ(descriptorOf(find("calc")), "demo.ICalculator");
  EXPECT_EQ(descriptorOf(find("mute")), "");
  EXPECT_EQ(find("nothing"), nullptr);
  EXPECT_EQ(find(""), nullptr);
}

TEST_F(ServicePlatformTest, EchoAndCalculatorAnswerAsDocumented) {
  Parcel data;
  data.writeInterfaceToken(String16("demo.IEcho"));
  data.writeInt32(-7);
  data.writeString16(String16("h\xc3\xa9llo"));
  data.writeString16(nullptr, 0);
  data.writeStrongBinder(nullptr);
  for (uint32_t code : {1u, 0xffffffu, 0x5F4E5445u}) {
    CallResult result = call(find("echo"), code, data, 0x10);
    EXPECT_EQ(result.status, ipc::OK) << code;
    EXPECT_EQ(bytesOf(result.reply), bytesOf(data)) << code;
  }
  EXPECT_EQ(call(find("echo"), 3).reply.dataSize(), 0u);

  auto calculation = [](const char* token, const std::vector<int32_t>& operands) {
    Parcel parcel;
    parcel.writeInterfaceToken(String16(token));
    for (int32_t operand : operands) parcel.writeInt32(operand);
    return parcel;
  };
  ipc::sp<ipc::IBinder> calc = find("calc");
  CallResult sum = call(calc, 1, calculation("demo.ICalculator", {40, 2}));
  ASSERT_EQ(sum.status, ipc::OK);
  EXPECT_EQ(bytesOf(sum.reply), (Bytes{42, 0, 0, 0}));
  CallResult unknown = call(calc, 2, calculation("demo.ICalculator", {40, 2}));
  EXPECT_EQ(unknown.status, ipc::UNKNOWN_TRANSACTION);
  EXPECT_EQ(unknown.reply.errorCheck(), ipc::UNKNOWN_TRANSACTION);
  EXPECT_EQ(call(calc, 1, calculation("demo.ICalculator", {1})).status, ipc::NOT_ENOUGH_DATA);
  EXPECT_EQ(call(calc, 1, calculation("demo.IEcho", {40, 2})).status, ipc::BAD_PARCEL);
  EXPECT_EQ(call(find("mute"), 1).status, ipc::UNKNOWN_TRANSACTION);
}

// Every proxy of a killed host fails at once and for good, whether it was
// used, never used or made after the death; the host's names go; hosts
// started in its place, even before the manager can have seen it go, get
// the names back.
TEST_F(ServicePlatformTest, AKilledHostsProxiesFailAtOnceAndItsNamesGo) {
  ipc::sp<ipc::IBinder> echo = find("echo");
  ipc::sp<ipc::IBinder> calc = find("calc");
  ipc::sp<ipc::IBinder> unused = find("mute");
  ASSERT_TRUE(echoes(echo, 1, 2));
  ASSERT_EQ(descriptorOf(calc), "demo.ICalculator");
  platform_.killHost();
  ipc::sp<ipc::IBinder> late = ipc::make<ipc::RemoteBinder>(endpointOf(echo), 2);
  for (const auto& proxy : {calc, echo, unused, late}) {
    auto start = steady_clock::now();
    CallResult result = call(proxy, 1);
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(result.status, ipc::DEAD_OBJECT);
    EXPECT_EQ(result.reply.errorCheck(), ipc::DEAD_OBJECT);
    EXPECT_EQ(call(proxy, 1).status, ipc::DEAD_OBJECT);
  }
  EXPECT_TRUE(testsupport::eventually([&] { return manager_->enumerateServices().empty(); }, milliseconds(2000)));
  EXPECT_EQ(find("echo"), nullptr);
  for (int round = 0; round < 3; ++round) {
    platform_.startHost();
    EXPECT_TRUE(echoes(find("echo"), round, -round));
    EXPECT_EQ(call(echo, 1).status, ipc::DEAD_OBJECT) << "a proxy of the dead host reached the new one";
    platform_.killHost();
  }
}

// The slowest of `rounds` echo calls on `proxy`, in milliseconds; -1 when
// one fails.
long long slowestEcho(const ipc::sp<ipc::IBinder>& proxy, int rounds) {
  long long slowest = 0;
  for (int round = 0; round < rounds; ++round) {
    const auto start = steady_clock::now();
    if (!echoes(proxy, round, -round)) return -1;
    slowest = std::max(slowest, testsupport::millisecondsSince(start));
    usleep(10000);
  }
  return slowest;
}

// While the manager is gone, and while one accepts the host's connection
// but never answers (stopped, or stalled), the host goes on answering its
// clients promptly; once a manager is back, it registers every name again
// within a second, and the status forms of the client calls tell "not
// registered" from "no manager".
TEST_F(ServicePlatformTest, HostsServeWhileTheManagerIsAwayAndRegisterAgain) {
  ipc::sp<ipc::IBinder> echo = find("echo");
  ipc::sp<ipc::IBinder> found;
  EXPECT_EQ(manager_->findService(String16("nothing"), &found), ipc::NAME_NOT_FOUND);
  EXPECT_EQ(platform_.stopManager().code, 0);  // exited cleanly, not by the signal
  EXPECT_NE(access(platform_.socket().c_str(), F_OK), 0) << "the socket must be removed";
  ipc::sp<ipc::IServiceManager> none;
  EXPECT_EQ(ipc::defaultServiceManager(&none), ipc::NO_SERVICE_MANAGER);
  EXPECT_EQ(manager_->findService(String16("echo"), &found), ipc::NO_SERVICE_MANAGER);
  ipc::Vector<String16> names;
  EXPECT_EQ(manager_->enumerateServices(&names), ipc::NO_SERVICE_MANAGER);
  const long long bound = testsupport::scaled(milliseconds(100)).count();
  EXPECT_LT(slowestEcho(echo, 20), bound) << "objects already found are reached directly";

  {
    // A "manager" that takes the host's connection and its registrations
    // and never answers them.
    const int stalled = ipc::wire::listenOn(platform_.socket(), 16);
    ASSERT_GE(stalled, 0);
    EXPECT_LT(slowestEcho(echo, 50), bound) << "the host froze while registering";
    close(stalled);
    unlink(platform_.socket().c_str());
  }

  platform_.startManager();  // returns once the new manager accepts connections
  auto start = steady_clock::now();
  ASSERT_TRUE(testsupport::eventually([&] { return manager_->enumerateServices().size() == 3; }, milliseconds(3000)));
  EXPECT_LT(testsupport::millisecondsSince(start), testsupport::scaled(milliseconds(1000)).count());
  EXPECT_EQ(descriptorOf(find("calc")), "demo.ICalculator");  // the old manager proxy reconnected
  // And the real tool finds them.
  testsupport::RunResult check =
      testsupport::runToEnd({testsupport::binaryPath("service"), "check", "echo"}, platform_.environment());
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.out, "Service echo: found\n");
}

TEST(ServiceListingTest, ManyNamesAreListedCompleteAndSorted) {
  PlatformProcesses platform;
  platform.startManager();
  // Twelve thousand registrations take a while on a loaded machine.
  platform.startHost({"--extra", "12000"}, milliseconds(60000));
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  ASSERT_NE(manager, nullptr);
  auto names = namesOf(manager->enumerateServices());
  ASSERT_EQ(names.size(), 12003u);  // the listing spans several pages
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(descriptorOf(manager->findService(String16("extra-11999"))), "demo.IExtra");
}

// --name replaces the three samples with echo services of any printable
// name; two such hosts serve side by side. A name the manager refuses ends
// the host with 1, a bad command line with 2.
TEST(ServiceListingTest, NamedHostsRegisterExactlyTheirNames) {
  PlatformProcesses platform;
  platform.startManager();
  platform.startHost({"--name", "my service", "--name", "$(x); 'y' (z: [w"});
  testsupport::ChildProcess second({testsupport::binaryPath("sample-services"), "--name", "other"},
                                   platform.environment());
  ASSERT_TRUE(second.waitForError("sample-services: ready\n", milliseconds(10000)));
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(namesOf(manager->enumerateServices()),
            (std::vector<std::string>{"$(x); 'y' (z: [w", "my service", "other"}));
  EXPECT_TRUE(echoes(manager->findService(String16("my service")), 4, 2));
  const struct {
    std::vector<std::string> arguments;
    int code;
  } refused[] = {{{"--name", "other"}, 1},
                 {{"--name", "tab\there"}, 1},
                 {{"--name"}, 2},
                 {{"--extra", "1", "--extra", "2"}, 2},
                 {{"--nam", "x"}, 2}};
  for (const auto& c : refused) {
    std::vector<std::string> words{testsupport::binaryPath("sample-services")};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(testsupport::runToEnd(words, platform.environment()).code, c.code) << c.arguments.back();
  }
}

// The manager ends cleanly on SIGINT (on SIGTERM: above) and starts over a
// stale socket, but never over a live manager's socket or another file.
TEST(ServiceManagerTest, StartsOnlyOverAStaleSocket) {
  PlatformProcesses platform;
  EXPECT_EQ(ipc::defaultServiceManager(), nullptr);
  auto startAt = [](const std::string& socket) {
    return testsupport::runToEnd({testsupport::binaryPath("service-manager")},
                                 {{ipc::kServiceManagerSocketVariable, socket}})
        .code;
  };
  platform.startManager();
  EXPECT_EQ(startAt(platform.socket()), 1) << "a second manager on a live socket";
  platform.manager().signal(SIGINT);
  EXPECT_EQ(platform.manager().wait().code, 0);
  EXPECT_NE(access(platform.socket().c_str(), F_OK), 0);
  platform.startManager();
  platform.manager().signal(SIGKILL);  // leaves its socket behind
  platform.manager().wait();
  ASSERT_EQ(access(platform.socket().c_str(), F_OK), 0);
  platform.startManager();  // throws when it does not start
  EXPECT_NE(ipc::defaultServiceManager(), nullptr);

  std::string file = platform.directory().file("not-a-socket");
  {
    std::ofstream(file) << "keep me";
  }
  EXPECT_EQ(startAt(file), 1);
  EXPECT_EQ(testsupport::readFile(file), "keep me");
}

// The sockets `process` has open.
int socketsOf(const testsupport::ChildProcess& process) {
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process.pid()) + "/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry, error).string().rfind("socket:", 0) == 0) ++sockets;
  }
  return sockets;
}

// Started before the manager, sample-services says it waits, and says
// "ready" once the manager has come and every name is registered.
TEST(ServiceHostTest, SampleServicesSaysReadyHoweverLateTheManagerComes) {
  PlatformProcesses platform;
  testsupport::ChildProcess host({testsupport::binaryPath("sample-services")}, platform.environment());
  ASSERT_TRUE(host.waitForError("sample-services: waiting for the service manager")) << host.standardError();
  platform.startManager();
  ASSERT_TRUE(host.waitForError("sample-services: ready")) << host.standardError();
  EXPECT_EQ(namesOf(ipc::defaultServiceManager()->enumerateServices()),
            (std::vector<std::string>{"calc", "echo", "mute"}));
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait().code, 0);
}

// A host ends within 100 ms of SIGTERM or SIGINT whatever the manager
// does: here the manager is stopped, so the host's first registration
// waits for an answer that does not come.
TEST(ServiceHostTest, EndsAtOnceOnASignalWhileTheManagerIsStopped) {
  PlatformProcesses platform;
  platform.startManager();
  platform.manager().signal(SIGSTOP);
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    testsupport::ChildProcess host({testsupport::binaryPath("sample-services")}, platform.environment());
    // Its own listening socket (so its handlers are in place), and its link
    // to the manager.
    const std::string address = "@ipc-host/" + std::to_string(host.pid()) + "/";
    EXPECT_TRUE(testsupport::eventually([&] {
      return testsupport::readFile("/proc/net/unix").find(address) != std::string::npos && socketsOf(host) == 2;
    }));
    host.signal(signal);
    const testsupport::RunResult ended = host.wait(milliseconds(100));
    EXPECT_TRUE(ended.exited && !ended.signaled) << host.standardError();
    EXPECT_EQ(ended.code, 0);
  }
  platform.manager().signal(SIGCONT);
}

// The next registration a host sends on `link` (a blocking socket); an
// empty one when none comes.
ipc::wire::Registration nextRegistrationOf(int link) {
  ipc::wire::FrameDecoder decoder;
  ipc::wire::Frame frame;
  ipc::wire::Registration registration;
  if (!ipc::wire::setIoTimeout(link, testsupport::scaled(milliseconds(5000)))) return {};
  while (decoder.next(&frame) == ipc::wire::FrameStatus::kNeedMore) {
    const ssize_t got = recv(link, decoder.writableSpace(4096), 4096, 0);
    if (got <= 0) return {};
    decoder.commit(static_cast<size_t>(got));
  }
  if (ipc::wire::decodeRegisterRequest(frame.view(), &registration) != ipc::OK) return {};
  return registration;
}

// The name of the next registration a host sends on `link`, or "<none>".
std::string nextRegistration(int link) {
  const ipc::wire::Registration registration = nextRegistrationOf(link);
  return registration.endpoint.empty() ? "<none>" : namesOf({registration.name}).front();
}

void answer(int link, ipc::status_t status) {
  const Bytes reply = ipc::wire::encodeStatusReply(status);
  ASSERT_EQ(send(link, reply.data(), reply.size(), MSG_NOSIGNAL), static_cast<ssize_t>(reply.size()));
}

// A manager played by the test: a blocking listener at `socket`.
int listenAsManager(const std::string& socket) {
  const int listener = ipc::wire::listenOn(socket, 4);
  if (listener >= 0 && fcntl(listener, F_SETFL, 0) != 0) return -1;
  return listener;
}

// Code 1 adds a service "added" to `host` and answers addService()'s
// status; any other code N answers N.
class Adder : public ipc::LocalBinder {
 public:
  explicit Adder(ipc::ServiceHost& host) : LocalBinder(String16("test.IAdder")), host_(host) {}

 protected:
  ipc::status_t onTransaction(uint32_t code, const Parcel&, Parcel* reply, uint32_t) override {
    if (code != 1) return reply->writeInt32(static_cast<int32_t>(code));
    return reply->writeInt32(host_.addService(String16("added"), ipc::make<Recorder>()));
  }

 private:
  ipc::ServiceHost& host_;
};

// Registering never waits on the serving thread: while the manager takes
// the name a transaction adds and never answers, another client of the
// host is answered at once (a waiting host held it up for 10 s), and the
// transaction learns that the answer is not awaited.
TEST(ServiceHostTest, AServiceAddedByATransactionHoldsUpNoOtherClient) {
  testsupport::TempDir directory;
  const int listener = listenAsManager(directory.file("manager.socket"));
  ASSERT_GE(listener, 0);
  ipc::ServiceHost host(directory.file("manager.socket"));
  std::thread serving([&] {
    EXPECT_EQ(host.addService(String16("adder"), ipc::make<Adder>(host)), ipc::OK);
    EXPECT_EQ(host.serve(), ipc::OK);
  });
  const int link = accept(listener, nullptr, nullptr);
  const ipc::wire::Registration adder = nextRegistrationOf(link);
  answer(link, ipc::OK);  // before serve(): waited for
  ipc::sp<ipc::IBinder> proxy = ipc::make<ipc::RemoteBinder>(adder.endpoint, adder.handle);
  std::thread adding([&] {
    CallResult added = call(proxy, 1);
    EXPECT_EQ(added.status, ipc::OK);
    EXPECT_EQ(added.reply.readInt32(), ipc::NO_SERVICE_MANAGER) << "sent, not waited for";
  });
  EXPECT_EQ(nextRegistration(link), "added");  // and never answered

  RawPeer other;
  ASSERT_EQ(other.open(adder.endpoint), ipc::OK);
  ipc::wire::Frame frame;
  Parcel reply;
  const auto start = steady_clock::now();
  ASSERT_EQ(other.call(ipc::wire::encodeTransaction({static_cast<uint32_t>(adder.handle), 2, 0}, Parcel()),
                       ipc::wire::kTransactionReply, &frame),
            ipc::OK);
  EXPECT_LT(steady_clock::now() - start, testsupport::scaled(milliseconds(1000)));
  ASSERT_EQ(ipc::wire::decodeTransactionReply(frame.view(), &reply), ipc::OK);
  EXPECT_EQ(reply.readInt32(), 2);
  adding.join();
  host.stop();
  serving.join();
  close(link);
  close(listener);
}

// A client may find a name as soon as the manager has taken it, before the
// host has read the answer: the object answers while its registration is
// awaited. A refused name takes its object away.
TEST(ServiceHostTest, AnObjectAnswersWhileItsRegistrationIsAwaited) {
  testsupport::TempDir directory;
  const int listener = listenAsManager(directory.file("manager.socket"));
  ASSERT_GE(listener, 0);
  ipc::ServiceHost host(directory.file("manager.socket"));
  std::atomic<bool> added{false};
  std::thread serving([&] {
    EXPECT_EQ(host.addService(String16("first"), ipc::make<Recorder>()), ipc::OK);
    EXPECT_EQ(host.addService(String16("taken"), ipc::make<Recorder>()), ipc::ALREADY_EXISTS);
    added = true;
    EXPECT_EQ(host.serve(), ipc::OK);
  });
  const int link = accept(listener, nullptr, nullptr);
  const ipc::wire::Registration first = nextRegistrationOf(link);
  CallResult early = call(ipc::make<ipc::RemoteBinder>(first.endpoint, first.handle), 7);
  EXPECT_EQ(early.status, ipc::OK) << "called before the manager's answer";
  EXPECT_EQ(early.reply.readInt32(), 7);
  answer(link, ipc::OK);
  const ipc::wire::Registration taken = nextRegistrationOf(link);
  answer(link, ipc::ALREADY_EXISTS);
  ASSERT_TRUE(testsupport::eventually([&] { return added.load(); }));
  EXPECT_EQ(call(ipc::make<ipc::RemoteBinder>(taken.endpoint, taken.handle), 7).status, ipc::DEAD_OBJECT);
  host.stop();
  serving.join();
  close(link);
  close(listener);
}

// After a reconnection the host reports every name registered only once
// the new manager has accepted them again, not when the link is back.
TEST(ServiceHostTest, OnRegisteredWaitsForTheNewManagersAnswers) {
  testsupport::TempDir directory;
  const int listener = listenAsManager(directory.file("manager.socket"));
  ASSERT_GE(listener, 0);
  ipc::ServiceHost host(directory.file("manager.socket"));
  std::atomic<int> reports{0};
  host.setOnRegistered([&] { ++reports; });
  std::thread serving([&] {
    EXPECT_EQ(host.addService(String16("name"), ipc::make<Recorder>()), ipc::OK);
    EXPECT_EQ(host.serve(), ipc::OK);
  });
  const int first = accept(listener, nullptr, nullptr);
  const ipc::wire::Registration registration = nextRegistrationOf(first);
  answer(first, ipc::OK);
  EXPECT_TRUE(testsupport::eventually([&] { return reports == 1; }));
  close(first);  // the manager restarts
  const int second = accept(listener, nullptr, nullptr);
  EXPECT_EQ(nextRegistration(second), "name");
  // A call the host answers after it has finished reconnecting.
  EXPECT_EQ(call(ipc::make<ipc::RemoteBinder>(registration.endpoint, registration.handle), 5).status, ipc::OK);
  EXPECT_EQ(reports, 1) << "reported before the new manager answered";
  answer(second, ipc::OK);
  EXPECT_TRUE(testsupport::eventually([&] { return reports == 2; }));
  host.stop();
  serving.join();
  close(second);
  close(listener);
}

// sample-services says "ready" once per run, not again each time a
// restarted manager accepts its names anew.
TEST(ServiceHostTest, SampleServicesSaysReadyOncePerRun) {
  PlatformProcesses platform;
  const int listener = listenAsManager(platform.socket());
  ASSERT_GE(listener, 0);
  testsupport::ChildProcess host({testsupport::binaryPath("sample-services"), "--name", "only"},
                                 platform.environment());
  // The host reads a link's answer before its end, so reaching the third
  // link shows the second's answer was taken.
  for (int link = 0; link < 3; ++link) {
    const int manager = accept(listener, nullptr, nullptr);
    EXPECT_EQ(nextRegistration(manager), "only");
    if (link < 2) answer(manager, ipc::OK);
    if (link == 0) {
      EXPECT_TRUE(host.waitForError("sample-services: ready")) << host.standardError();
    }
    close(manager);
  }
  host.signal(SIGTERM);
  EXPECT_EQ(host.wait().code, 0);
  const std::string said = host.standardError();
  EXPECT_EQ(said.find("ready"), said.rfind("ready")) << said;
  close(listener);
}

// Answers a host stopped waiting for (stop() came first) still count: a
// refusal drops the name, which is not sent again when the host
// reconnects; an acceptance keeps it.
TEST(ServiceHostTest, AnswersThatComeLateAreActedOn) {
  testsupport::TempDir directory;
  const std::string socket = directory.file("manager.socket");
  const int listener = ipc::wire::listenOn(socket, 4);  // a manager played by the test
  ASSERT_GE(listener, 0);
  ASSERT_EQ(fcntl(listener, F_SETFL, 0), 0);
  ipc::ServiceHost host(socket);
  ipc::status_t first = ipc::OK;
  std::thread waiting([&] { first = host.addService(String16("refused"), ipc::make<Recorder>()); });
  const int link = accept(listener, nullptr, nullptr);
  EXPECT_EQ(nextRegistration(link), "refused");
  host.stop();
  waiting.join();
  EXPECT_EQ(first, ipc::NO_SERVICE_MANAGER);
  EXPECT_EQ(host.addService(String16("kept"), ipc::make<Recorder>()), ipc::NO_SERVICE_MANAGER)
      << "sent, not waited for";
  EXPECT_EQ(nextRegistration(link), "kept");
  EXPECT_EQ(host.serve(), ipc::OK) << "stopped before it began: returns at once";

  Bytes answers = ipc::wire::encodeStatusReply(ipc::ALREADY_EXISTS);
  const Bytes accepted = ipc::wire::encodeStatusReply(ipc::OK);
  answers.insert(answers.end(), accepted.begin(), accepted.end());
  ASSERT_EQ(send(link, answers.data(), answers.size(), MSG_NOSIGNAL), static_cast<ssize_t>(answers.size()));
  testing::internal::CaptureStderr();
  std::thread serving([&] { EXPECT_EQ(host.serve(), ipc::OK); });
  close(link);  // after its answers: the host reconnects and registers what it keeps
  const int again = accept(listener, nullptr, nullptr);
  EXPECT_EQ(nextRegistration(again), "kept");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "service host: the manager refused a name: -17 ALREADY_EXISTS\n");
  host.stop();
  serving.join();
  close(again);
  close(listener);
}

TEST(ServiceHostTest, RegistersOnceTheManagerAppearsAndServesUntilStopped) {
  PlatformProcesses platform;
  ipc::sp<Recorder> recorder = ipc::make<Recorder>();
  EXPECT_EQ(descriptorOf(recorder), "test.IRecorder") << "local objects answer the query themselves";
  auto host = std::make_unique<ipc::ServiceHost>();
  EXPECT_EQ(host->addService(String16("recorder"), recorder), ipc::NO_SERVICE_MANAGER);
  std::thread serving([&] { EXPECT_EQ(host->serve(), ipc::OK); });

  platform.startManager();
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  ASSERT_NE(manager, nullptr);
  ipc::sp<ipc::IBinder> object;
  ASSERT_TRUE(testsupport::eventually([&] { return (object = manager->findService(String16("recorder"))) != nullptr; },
                                      milliseconds(2000)));
  CallResult result = call(object, 7, Parcel(), 0xabcd);
  EXPECT_EQ(result.status, ipc::OK);
  EXPECT_EQ(result.reply.readInt32(), 7);
  EXPECT_EQ(recorder->lastFlags, 0xabcdu);                 // flags reach the object unchanged
  EXPECT_EQ(call(object, 99).status, ipc::UNKNOWN_ERROR);  // a throwing service; the host survives
  EXPECT_EQ(call(object, 8).reply.readInt32(), 8);
  host->stop();
  serving.join();
  host.reset();  // closing the host's connections drops its names at once
  EXPECT_TRUE(testsupport::eventually([&] { return manager->findService(String16("recorder")) == nullptr; },
                                      milliseconds(1000)));
  EXPECT_EQ(call(object, 7).status, ipc::DEAD_OBJECT);
}

// A service host that cannot set itself up says why with the system's
// error: here no descriptor is left for its event loop.
TEST(ServiceHostTest, SetupFailuresKeepTheSystemsReason) {
  EXPECT_EQ(
      runAs(0,
            [] {
              ipc::ServiceHost host("/nonexistent/manager.socket");
              rlimit saved{};
              getrlimit(RLIMIT_NOFILE, &saved);
              rlimit none = saved;
              none.rlim_cur = 3;  // descriptors 0 to 2 only
              if (setrlimit(RLIMIT_NOFILE, &none) != 0) return 2;
              const ipc::status_t status = host.serve();
              setrlimit(RLIMIT_NOFILE, &saved);  // the sanitizers' runtime needs descriptors
              return status == ipc::statusFromErrno(EMFILE) && std::string(ipc::statusName(status)) == "EMFILE" ? 0 : 1;
            }),
      0);
}

// The sanitizer builds (-DSANITIZE=ON) define this.
#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// A daemon that cannot start names the system call's error in the
// system's words, never a status that shares its number: the manager's
// socket in a directory that does not exist (ENOENT, which is no
// NAME_NOT_FOUND), a host left too few descriptors for its event loop.
TEST(DaemonStartTest, AFailedSystemCallIsNamedAsTheSystemsError) {
  testsupport::TempDir directory;
  const std::string missing = directory.file("missing/manager.socket");
  // The host starts with standard input, output and error alone (whatever
  // else it would inherit is closed) and room for two descriptors more: its
  // event loop takes three. valgrind needs descriptors of its own, so under
  // memcheck the host runs outside it (under qemu it must run under the
  // emulator).
  const char* wrapper = std::getenv("TEST_PROGRAM_WRAPPER");
  const bool underValgrind = wrapper != nullptr && std::string(wrapper).find("valgrind") != std::string::npos;
  const std::string host = testsupport::binaryPath("sample-services");
  const char* closeInherited = "exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-; exec \"$@\"";
  std::vector<std::string> fewDescriptors{"/bin/sh", "-c", closeInherited, "sh", "/usr/bin/prlimit", "--nofile=5:5"};
  for (const std::string& word : underValgrind ? std::vector<std::string>{host} : testsupport::wrappedCommand(host)) {
    fewDescriptors.push_back(word);
  }
  const struct {
    std::vector<std::string> command;
    std::string socket;
    std::string err;
    // The undefined-behaviour checker needs two descriptors of its own to
    // check the virtual call that writes the host's message; with none
    // left it reports the call instead. The other builds run this row.
    bool needsSpareDescriptorsWhenSanitized;
  } cases[] = {
      {{testsupport::binaryPath("service-manager")},
       missing,
       "service-manager: cannot listen on " + missing + ": ENOENT: No such file or directory\n",
       false},
      {fewDescriptors, directory.file("manager.socket"),
       "sample-services: cannot register echo: EMFILE: Too many open files\n", true},
  };
  for (const auto& row : cases) {
    if (kSanitizedBuild && row.needsSpareDescriptorsWhenSanitized) continue;
    SCOPED_TRACE(row.command.back());
    testsupport::RunResult run = testsupport::runToEnd(row.command, {{ipc::kServiceManagerSocketVariable, row.socket}});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, row.err);
  }
}

// A parcel a write failed on never leaves the process, and a reply a write
// failed on is never handed out: the transaction fails with that error.
TEST(ParcelErrorTest, AnIncompleteParcelIsNeitherSentNorReturned) {
  const std::string address = "@platform-test/" + std::to_string(getpid()) + "/sink";
  const int listener = ipc::wire::listenOn(address, 4);
  ASSERT_GE(listener, 0);
  Parcel incomplete;
  incomplete.writeInt32(1);
  const std::u16string big(Parcel::kMaxDataSize / 2, u'x');
  ASSERT_EQ(incomplete.writeString16(big.data(), big.size()), ipc::TOO_LARGE);
  for (const ipc::sp<ipc::IBinder>& object : {ipc::sp<ipc::IBinder>(ipc::make<ipc::RemoteBinder>(address, 1)),
                                              ipc::sp<ipc::IBinder>(ipc::make<Recorder>())}) {
    CallResult result = call(object, 1, incomplete);
    EXPECT_EQ(result.status, ipc::TOO_LARGE);
    EXPECT_EQ(result.reply.errorCheck(), ipc::TOO_LARGE);
  }
  EXPECT_EQ(ipc::wire::acceptFrom(listener), -EAGAIN) << "the proxy connected to send it";
  close(listener);

  class Overflowing : public ipc::LocalBinder {
   public:
    Overflowing() : LocalBinder(String16("test.IOverflowing")) {}
    ipc::status_t onTransaction(uint32_t, const Parcel&, Parcel* reply, uint32_t) override {
      reply->writeInt32(1);
      const std::u16string tooBig(Parcel::kMaxDataSize / 2, u'y');
      reply->writeString16(tooBig.data(), tooBig.size());
      return ipc::OK;  // overlooking the failed write
    }
  };
  CallResult overflowed = call(ipc::make<Overflowing>(), 1);
  EXPECT_EQ(overflowed.status, ipc::TOO_LARGE);
  EXPECT_EQ(overflowed.reply.dataSize(), 0u);
}

// Proxies of one host share one connection to it: what the sharing must
// achieve (one connection, not one per proxy, observed from the host's
// side) and what it must not break (replies reach the caller that asked, a
// connection in use stays open, hosts stay apart).
using SharedConnectionTest = PlatformTest;

// The sockets `host` has open beyond its listening socket and its link to
// the manager: one per client connection.
int connectionsTo(const testsupport::ChildProcess& host) { return socketsOf(host) - 2; }

TEST_F(SharedConnectionTest, ProxiesOfOneHostShareOneConnection) {
  std::vector<ipc::sp<ipc::IBinder>> proxies = {find("echo"), find("calc"), find("mute"), find("echo")};
  EXPECT_EQ(connectionsTo(platform_.host()), 0) << "a proxy connects on its first transaction, not before";
  EXPECT_TRUE(echoes(proxies[0], 1, 2));
  EXPECT_EQ(descriptorOf(proxies[1]), "demo.ICalculator");
  EXPECT_EQ(descriptorOf(proxies[2]), "");
  EXPECT_TRUE(echoes(proxies[3], 3, 4));
  EXPECT_EQ(connectionsTo(platform_.host()), 1);

  // A listing's pattern: a fresh proxy per object, each dropped at once.
  proxies.clear();
  for (int round = 0; round < 50; ++round) {
    EXPECT_EQ(descriptorOf(find(round % 2 ? "echo" : "calc")), round % 2 ? "demo.IEcho" : "demo.ICalculator");
  }
  EXPECT_EQ(connectionsTo(platform_.host()), 1) << "the idle connection is taken up again";
}

// More hosts than may stay idle, each left with an idle connection, while
// proxies of the real host come and go: replies never cross, one host's end
// fails only its own proxies, and a connection still in use is never the
// one closed.
TEST_F(SharedConnectionTest, HostsStayApartAndAConnectionInUseStaysOpen) {
  ipc::sp<ipc::IBinder> survivor = find("echo");
  ASSERT_TRUE(echoes(survivor, 1, 1));
  std::vector<std::unique_ptr<FakeHost>> fakes;
  for (int other = 0; other < static_cast<int>(ipc::wire::HostConnectionRegistry::kMaxIdle) + 2; ++other) {
    fakes.push_back(std::make_unique<FakeHost>("other-" + std::to_string(other), other));
    EXPECT_EQ(ask(fakes.back()->proxy(3)), "host " + std::to_string(other) + " handle 3");
  }
  ipc::sp<ipc::IBinder> last = fakes.back()->proxy(4);
  EXPECT_EQ(ask(last), "host " + std::to_string(fakes.size() - 1) + " handle 4");
  fakes.back()->stop();
  EXPECT_EQ(ask(last), "DEAD_OBJECT");
  EXPECT_TRUE(echoes(survivor, 2, 2));
  EXPECT_TRUE(echoes(find("echo"), 3, 3));  // joins the survivor's connection
  EXPECT_EQ(connectionsTo(platform_.host()), 1);
}

TEST_F(SharedConnectionTest, ConcurrentCallersEachGetTheirOwnReply) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  ipc::sp<ipc::IBinder> sharedProxy = find("echo");
  std::atomic<int> wrongReplies{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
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
  EXPECT_TRUE(testsupport::eventually([&] { return connectionsTo(platform_.host()) == 1; }, milliseconds(2000)));
}

// A garbled reply ends the connection, not the proxies; but a proxy of a
// dead host must never reach a new host at the same endpoint.
TEST(FakeHostConnectionTest, ReconnectsAfterAGarbledReplyButNotToANewHost) {
  auto first = std::make_unique<FakeHost>("reused", 1, /*garbageAt=*/1);
  ipc::sp<ipc::IBinder> old = first->proxy(2);
  EXPECT_EQ(ask(old), "host 1 handle 2");
  EXPECT_EQ(ask(first->proxy(3)), "BAD_PARCEL");
  EXPECT_EQ(ask(old), "host 1 handle 2");
  EXPECT_EQ(ask(first->proxy(3)), "host 1 handle 3");  // leaves the new connection idle
  first.reset();
  FakeHost second("reused", 2);
  // A proxy that never talked to the first host finds the shared
  // connection dead and reaches the new host.
  EXPECT_EQ(ask(second.proxy(4)), "host 2 handle 4");
  EXPECT_EQ(ask(old), "DEAD_OBJECT");
  EXPECT_EQ(ask(old), "DEAD_OBJECT");
}

}  // namespace
