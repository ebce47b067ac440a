// The platform across processes: a real service-manager, a real
// sample-services host, and this test process as the client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "ipc/IServiceManager.h"
#include "ipc/ServiceHost.h"
#include "ipc/TextOutput.h"
#include "platform_processes.h"

namespace {

using ipc::Parcel;
using ipc::String16;
using platformtest::call;
using platformtest::descriptorOf;
using platformtest::namesOf;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

class ServicePlatformTest : public testing::Test {
 protected:
  void SetUp() override {
    platform_.startManager();
    platform_.startHost();
    manager_ = ipc::defaultServiceManager();
    ASSERT_NE(manager_, nullptr);
  }

  ipc::sp<ipc::IBinder> find(const char* name) { return manager_->findService(String16(name)); }

  platformtest::PlatformProcesses platform_;
  ipc::sp<ipc::IServiceManager> manager_;
};

TEST_F(ServicePlatformTest, ListsAndDescribesTheSampleServices) {
  EXPECT_EQ(namesOf(manager_->enumerateServices()), (std::vector<std::string>{"calc", "echo", "mute"}));
  EXPECT_EQ(descriptorOf(find("echo")), "demo.IEcho");
  EXPECT_EQ(descriptorOf(find("calc")), "demo.ICalculator");
  EXPECT_EQ(descriptorOf(find("mute")), "");
  EXPECT_EQ(find("nothing"), nullptr);
  EXPECT_EQ(find(""), nullptr);
}

TEST_F(ServicePlatformTest, EchoAnswersEveryCodeWithTheExactBytes) {
  Parcel data;
  data.writeInterfaceToken(String16("demo.IEcho"));
  data.writeInt32(-7);
  data.writeString16(String16("h\xc3\xa9llo"));
  data.writeString16(nullptr, 0);
  data.writeStrongBinder(nullptr);
  ipc::sp<ipc::IBinder> echo = find("echo");
  ASSERT_NE(echo, nullptr);
  for (uint32_t code : {1u, 2u, 0xffffffu, 0x5F4E5445u}) {
    platformtest::CallResult result = call(echo, code, data, 0x10);
    ASSERT_EQ(result.status, ipc::OK) << code;
    EXPECT_EQ(std::vector<uint8_t>(result.reply.data(), result.reply.data() + result.reply.dataSize()),
              std::vector<uint8_t>(data.data(), data.data() + data.dataSize()));
  }
  EXPECT_EQ(call(echo, 3, Parcel()).reply.dataSize(), 0u);
}

TEST_F(ServicePlatformTest, CalculatorAddsAndRefusesWhatItDoesNotKnow) {
  ipc::sp<ipc::IBinder> calc = find("calc");
  ASSERT_NE(calc, nullptr);
  Parcel sum;
  sum.writeInterfaceToken(String16("demo.ICalculator"));
  sum.writeInt32(40);
  sum.writeInt32(2);
  platformtest::CallResult result = call(calc, 1, sum);
  ASSERT_EQ(result.status, ipc::OK);
  EXPECT_EQ(result.reply.readInt32(), 42);
  EXPECT_EQ(result.reply.dataSize(), 4u);

  result = call(calc, 2, sum);
  EXPECT_EQ(result.status, ipc::UNKNOWN_TRANSACTION);
  ipc::StringTextOutput printed;
  result.reply.print(printed);
  EXPECT_EQ(printed.str(), "Parcel(error: -74 UNKNOWN_TRANSACTION: the object does not implement this code)");

  Parcel missingOperand;
  missingOperand.writeInterfaceToken(String16("demo.ICalculator"));
  missingOperand.writeInt32(1);
  EXPECT_EQ(call(calc, 1, missingOperand).status, ipc::NOT_ENOUGH_DATA);
  Parcel wrongToken;
  wrongToken.writeInterfaceToken(String16("demo.IEcho"));
  EXPECT_EQ(call(calc, 1, wrongToken).status, ipc::BAD_PARCEL);
  EXPECT_EQ(call(find("mute"), 1, Parcel()).status, ipc::UNKNOWN_TRANSACTION);
}

TEST_F(ServicePlatformTest, AKilledHostsNamesGoAndCallsFailAtOnce) {
  ipc::sp<ipc::IBinder> echo = find("echo");
  ipc::sp<ipc::IBinder> calc = find("calc");  // never called: no connection yet
  ASSERT_EQ(call(echo, 1, Parcel()).status, ipc::OK);
  platform_.host().signal(SIGKILL);
  platform_.host().wait();
  EXPECT_TRUE(testsupport::eventually([&] { return manager_->enumerateServices().empty(); },
                                      testsupport::milliseconds(2000)));
  EXPECT_EQ(find("echo"), nullptr);
  for (const auto& object : {echo, calc}) {
    auto start = steady_clock::now();
    platformtest::CallResult result = call(object, 1, Parcel());
    EXPECT_LT(steady_clock::now() - start, milliseconds(500));
    EXPECT_EQ(result.status, ipc::DEAD_OBJECT);
    EXPECT_EQ(result.reply.errorCheck(), ipc::DEAD_OBJECT);
    EXPECT_EQ(call(object, 1, Parcel()).status, ipc::DEAD_OBJECT);  // stays dead
  }
}

TEST_F(ServicePlatformTest, AHostRestartedAtOnceGetsItsNamesBack) {
  for (int round = 0; round < 3; ++round) {
    platform_.host().signal(SIGKILL);
    platform_.host().wait();
    platform_.startHost();  // must not be refused the names its predecessor held
    EXPECT_EQ(descriptorOf(find("echo")), "demo.IEcho");
  }
}

TEST_F(ServicePlatformTest, HostsRegisterAgainWhenTheManagerRestarts) {
  ipc::sp<ipc::IBinder> echo = find("echo");
  testsupport::ExitResult stopped = platform_.stopManager();
  EXPECT_TRUE(stopped.exited);
  EXPECT_EQ(stopped.code, 0);
  EXPECT_NE(access(platform_.socket().c_str(), F_OK), 0) << "the socket must be removed";
  EXPECT_EQ(ipc::defaultServiceManager(), nullptr);
  EXPECT_EQ(manager_->findService(String16("echo")), nullptr);
  // Objects already found are reached directly and keep working.
  EXPECT_EQ(call(echo, 1, Parcel()).status, ipc::OK);

  platform_.startManager();
  auto start = steady_clock::now();
  ASSERT_TRUE(testsupport::eventually([&] { return manager_->enumerateServices().size() == 3; },
                                      testsupport::milliseconds(3000)));
  EXPECT_LT(steady_clock::now() - start, milliseconds(1500));
  // The old manager proxy reconnected by itself.
  EXPECT_EQ(descriptorOf(find("calc")), "demo.ICalculator");
}

TEST(ServiceListingTest, ManyNamesAreListedCompleteAndSorted) {
  platformtest::PlatformProcesses platform;
  platform.startManager();
  // Twelve thousand registrations take a while on a loaded machine.
  platform.startHost({"--extra", "12000"}, testsupport::milliseconds(60000));
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  ASSERT_NE(manager, nullptr);
  auto names = namesOf(manager->enumerateServices());
  ASSERT_EQ(names.size(), 12003u);  // the listing spans several pages
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  EXPECT_EQ(descriptorOf(manager->findService(String16("extra-11999"))), "demo.IExtra");
  EXPECT_EQ(manager->findService(String16("extra-12000")), nullptr);
}

TEST(ServiceManagerTest, NoManagerMeansNullAndEndsOnEverySignal) {
  platformtest::PlatformProcesses platform;
  EXPECT_EQ(ipc::defaultServiceManager(), nullptr);
  for (int signalNumber : {SIGTERM, SIGINT}) {
    platform.startManager();
    EXPECT_NE(ipc::defaultServiceManager(), nullptr);
    platform.manager().signal(signalNumber);
    testsupport::ExitResult result = platform.manager().wait();
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.code, 0);
    EXPECT_NE(access(platform.socket().c_str(), F_OK), 0);
  }
}

TEST(ServiceManagerTest, ASecondManagerOnTheSameSocketRefusesToStart) {
  platformtest::PlatformProcesses platform;
  platform.startManager();
  testsupport::RunResult second = testsupport::runToEnd(
      {testsupport::binaryPath("service-manager")},
      {{ipc::kServiceManagerSocketVariable, platform.socket()}});
  EXPECT_EQ(second.status.code, 1);
  EXPECT_NE(ipc::defaultServiceManager(), nullptr);
}

TEST(ServiceManagerTest, StartsOverAStaleSocketButNeverOverOtherFiles) {
  platformtest::PlatformProcesses platform;
  platform.startManager();
  platform.manager().signal(SIGKILL);  // leaves its socket behind
  platform.manager().wait();
  ASSERT_EQ(access(platform.socket().c_str(), F_OK), 0);
  platform.startManager();
  EXPECT_NE(ipc::defaultServiceManager(), nullptr);
  platform.stopManager();

  std::string file = platform.directory().file("not-a-socket");
  { std::ofstream(file) << "keep me"; }
  testsupport::RunResult refused = testsupport::runToEnd(
      {testsupport::binaryPath("service-manager")}, {{ipc::kServiceManagerSocketVariable, file}});
  EXPECT_EQ(refused.status.code, 1);
  EXPECT_EQ(testsupport::readFile(file), "keep me");
}

// An object served by a ServiceHost inside the test process.
class Recorder : public ipc::LocalBinder {
 public:
  Recorder() : LocalBinder(String16("test.IRecorder")) {}
  uint32_t lastCode = 0;
  uint32_t lastFlags = 0;

 protected:
  ipc::status_t onTransaction(uint32_t code, const Parcel&, Parcel* reply, uint32_t flags) override {
    if (code == 99) throw std::runtime_error("a failing service");
    lastCode = code;
    lastFlags = flags;
    return reply->writeInt32(static_cast<int32_t>(code));
  }
};

TEST(ServiceHostTest, RegistersOnceTheManagerAppearsAndServesUntilStopped) {
  platformtest::PlatformProcesses platform;
  ipc::sp<Recorder> recorder = ipc::make<Recorder>();
  auto host = std::make_unique<ipc::ServiceHost>();
  EXPECT_EQ(host->addService(String16("recorder"), recorder), ipc::NO_SERVICE_MANAGER);
  std::thread serving([&] { EXPECT_EQ(host->serve(), ipc::OK); });

  platform.startManager();
  ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  ASSERT_NE(manager, nullptr);
  ipc::sp<ipc::IBinder> object;
  ASSERT_TRUE(testsupport::eventually([&] { return (object = manager->findService(String16("recorder"))) != nullptr; },
                                      testsupport::milliseconds(2000)));
  EXPECT_TRUE(object->isRemote());
  EXPECT_EQ(descriptorOf(object), "test.IRecorder");
  platformtest::CallResult result = call(object, 7, Parcel(), 0xabcd);
  EXPECT_EQ(result.status, ipc::OK);
  EXPECT_EQ(result.reply.readInt32(), 7);
  EXPECT_EQ(recorder->lastFlags, 0xabcdu);  // flags reach the object unchanged
  EXPECT_EQ(call(object, 99, Parcel()).status, ipc::UNKNOWN_ERROR);  // the host survives
  EXPECT_EQ(call(object, 8, Parcel()).status, ipc::OK);

  host->stop();
  serving.join();
  EXPECT_EQ(recorder->lastCode, 8u);
  host.reset();  // closing the host's connections drops its names at once
  EXPECT_TRUE(testsupport::eventually([&] { return manager->findService(String16("recorder")) == nullptr; },
                                      testsupport::milliseconds(1000)));
  EXPECT_EQ(call(object, 7, Parcel()).status, ipc::DEAD_OBJECT);
}

TEST(ServiceHostTest, LocalObjectsAnswerTheDescriptorQueryThemselves) {
  ipc::sp<Recorder> recorder = ipc::make<Recorder>();
  ipc::sp<ipc::IBinder> object = recorder;
  EXPECT_FALSE(object->isRemote());
  EXPECT_EQ(descriptorOf(object), "test.IRecorder");
  EXPECT_EQ(recorder->lastCode, 0u);
  EXPECT_EQ(call(object, 5, Parcel(), 3).reply.readInt32(), 5);
  EXPECT_EQ(recorder->lastFlags, 3u);
}

}  // namespace
