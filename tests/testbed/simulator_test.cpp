// The simulator as a process on a private bus: its answers to the daemon's
// calls, its own failures, and its script timing out on a silent agent.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "message_text.h"
#include "private_bus.h"
#include "script_step.h"

namespace simulator {
namespace {

using testsupport::ChildProcess;

std::unique_ptr<ChildProcess> startSimulator(const testsupport::PrivateBus& bus,
                                             std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), testsupport::binaryPath("tarrim-simulator"));
  return std::make_unique<ChildProcess>(arguments, bus.environment());
}

// A plain client connection to the private bus.
class Client {
 public:
  explicit Client(const testsupport::PrivateBus& bus) {
    connection_ = dbus_connection_open_private(bus.address().c_str(), nullptr);
    if (connection_ != nullptr && !dbus_bus_register(connection_, nullptr)) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
      connection_ = nullptr;
    }
  }
  ~Client() {
    if (connection_ == nullptr) return;
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return connection_ != nullptr; }

  // Calls the daemon and renders the reply as the simulator traces it.
  std::string call(const char* path, const char* interface, const char* member,
                   const std::vector<std::string>& argumentTexts) {
    std::vector<Argument> arguments;
    for (const std::string& text : argumentTexts) {
      Argument argument;
      std::string problem;
      if (!parseArgument(text, argument, problem)) return "bad test argument: " + problem;
      arguments.push_back(argument);
    }
    DBusMessage* message = dbus_message_new_method_call("org.tarrim", path, interface, member);
    if (message == nullptr || !appendArguments(message, arguments)) return "out of memory";
    // A pending call keeps error replies as messages, so they can be rendered.
    DBusPendingCall* pending = nullptr;
    bool sent = dbus_connection_send_with_reply(connection_, message, &pending, 10000) && pending;
    dbus_message_unref(message);
    if (!sent) return "not sent";
    dbus_pending_call_block(pending);
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    dbus_pending_call_unref(pending);
    if (reply == nullptr) return "no reply";
    std::string text = describeReply(reply);
    dbus_message_unref(reply);
    return text;
  }

 private:
  DBusConnection* connection_ = nullptr;
};

struct ExchangeCase {
  const char* name;
  const char* path;
  const char* interface;
  const char* member;
  std::vector<std::string> arguments;
  std::string reply;
};

void PrintTo(const ExchangeCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class DaemonExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(DaemonExchange, IsAnsweredAsTheAgentExpects) {
  testsupport::PrivateBus bus;
  auto simulator = startSimulator(bus);
  ASSERT_TRUE(simulator->waitForOutput("ready:")) << simulator->standardError();
  Client client(bus);
  ASSERT_TRUE(client.connected());
  const ExchangeCase& exchange = GetParam();
  EXPECT_EQ(client.call(exchange.path, exchange.interface, exchange.member, exchange.arguments),
            exchange.reply);
  simulator->signal(SIGTERM);
  auto status = simulator->wait();
  EXPECT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0) << simulator->standardError();
}

const char* kManager = "org.tarrim.Manager";
const char* kAdapter = "org.tarrim.Adapter";
const char* kHci0 = "/org/tarrim/hci0";

INSTANTIATE_TEST_SUITE_P(
    Simulator, DaemonExchange,
    ::testing::Values(
        ExchangeCase{"DefaultAdapter", "/", kManager, "DefaultAdapter", {}, "/org/tarrim/hci0"},
        ExchangeCase{
            "FindAdapterByName", "/", kManager, "FindAdapter", {"s:hci0"}, "/org/tarrim/hci0"},
        ExchangeCase{"FindAdapterByPath",
                     "/",
                     kManager,
                     "FindAdapter",
                     {"s:/org/tarrim/hci0"},
                     "/org/tarrim/hci0"},
        ExchangeCase{"FindOtherAdapter",
                     "/",
                     kManager,
                     "FindAdapter",
                     {"s:hci1"},
                     "error org.tarrim.Error.NoSuchAdapter: No such adapter: hci1"},
        ExchangeCase{
            "FindAdapterWithoutName",
            "/",
            kManager,
            "FindAdapter",
            {},
            "error org.tarrim.Error.InvalidArguments: Expected arguments of signature (s), got "},
        ExchangeCase{
            "RegisterAgent", kHci0, kAdapter, "RegisterAgent", {"o:/a", "s:DisplayYesNo"}, "ok"},
        ExchangeCase{"RegisterAgentSwapped",
                     kHci0,
                     kAdapter,
                     "RegisterAgent",
                     {"s:DisplayYesNo", "o:/a"},
                     "error org.tarrim.Error.InvalidArguments: Expected arguments of signature "
                     "(os), got so"},
        ExchangeCase{"UnregisterUnknownAgent",
                     kHci0,
                     kAdapter,
                     "UnregisterAgent",
                     {"o:/a"},
                     "error org.tarrim.Error.DoesNotExist: No such agent"},
        ExchangeCase{"CreatePairedDeviceWithoutCapability",
                     kHci0,
                     kAdapter,
                     "CreatePairedDevice",
                     {"s:00:11", "o:/a"},
                     "error org.tarrim.Error.InvalidArguments: Expected arguments of signature "
                     "(sos), got so"},
        ExchangeCase{
            "AdapterMethodOnManager",
            "/",
            kAdapter,
            "RegisterAgent",
            {"o:/a", "s:X"},
            "error org.freedesktop.DBus.Error.UnknownMethod: Method \"RegisterAgent\" with "
            "signature \"os\" on interface \"org.tarrim.Adapter\" doesn't exist"}),
    [](const auto& exchange) { return std::string(exchange.param.name); });

TEST(Simulator, RefusesToStartWhenTheNameIsTaken) {
  testsupport::PrivateBus bus;
  auto first = startSimulator(bus);
  ASSERT_TRUE(first->waitForOutput("ready:"));
  auto second = startSimulator(bus);
  auto status = second->wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 1);
  EXPECT_EQ(second->standardError(),
            "tarrim-simulator: cannot own org.tarrim: it already has an owner\n");
}

TEST(Simulator, RefusesAnUnknownStepBeforeJoiningTheBus) {
  testsupport::RunResult run = testsupport::runToEnd(
      {testsupport::binaryPath("tarrim-simulator"), "--step", "Dance"},
      {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent-simulator-test/socket"}});
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 2);
  EXPECT_EQ(run.err.rfind("tarrim-simulator: unknown step: Dance\nUsage:", 0), 0u) << run.err;
}

// An agent that never answers cannot hold the script: the call is traced
// as unanswered after the reply timeout and the script goes on to leave.
TEST(Simulator, GivesUpOnASilentAgentAndLeaves) {
  testsupport::PrivateBus bus;
  auto simulator = startSimulator(
      bus, {"--reply-timeout", "300", "--step", "RequestPasskey", "--step", "leave"});
  ASSERT_TRUE(simulator->waitForOutput("ready:"));
  Client silentAgent(bus);
  ASSERT_TRUE(silentAgent.connected());
  EXPECT_EQ(silentAgent.call(kHci0, kAdapter, "RegisterAgent", {"o:/silent", "s:DisplayYesNo"}),
            "ok");
  auto status = simulator->wait();
  ASSERT_TRUE(status.exited) << simulator->standardOutput();
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(
      simulator->standardOutput().find("RequestPasskey /org/tarrim/hci0/dev_00_11_22_33_44_55 -> "
                                       "no reply within 300 ms\nleave\n"),
      std::string::npos)
      << simulator->standardOutput();
}

}  // namespace
}  // namespace simulator
