// The test bed's D-Bus policy (packaging/dbus-1/org.tarrim.conf), loaded
// into a private bus that is otherwise as strict as a system bus: only
// root may own the daemon's name; the agent's whole conversation with the
// daemon passes while the agent runs as an ordinary user; every other call
// to the daemon, and every call to an agent from anyone but root, is
// refused by the bus. Needs root, to be root and to become "nobody".
#include <dbus/dbus.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "installed_tree.h"
#include "private_bus.h"

namespace installtest {
namespace {

using testsupport::ChildProcess;

constexpr char kAccessDenied[] = "org.freedesktop.DBus.Error.AccessDenied";
constexpr char kNoReply[] = "org.freedesktop.DBus.Error.NoReply";
constexpr char kDevice[] = "/org/tarrim/hci0/dev_00_11_22_33_44_55";

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
};
const Account kRoot{};

// Runs `work` in a forked child as `account` and returns what it returned.
std::string inChild(const Account& account, const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  testsupport::ForkedCopy child([&] {
    close(channel[0]);
    bool dropped =
        account.uid == 0 || (setgroups(0, nullptr) == 0 && setgid(account.gid) == 0 && setuid(account.uid) == 0);
    const std::string result = dropped ? work() : "cannot become uid " + std::to_string(account.uid);
    // A result that does not arrive reads as empty in the parent.
    (void)!write(channel[1], result.data(), result.size());
    return 0;
  });
  close(channel[1]);
  std::string result;
  char buffer[256];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<size_t>(got));
  close(channel[0]);
  (void)child.join();  // its answer is the result; how it ended adds nothing
  return result;
}

using Connection = std::unique_ptr<DBusConnection, void (*)(DBusConnection*)>;

void closeConnection(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// A registered private connection to the bus, or null with `error` set.
Connection connect(const std::string& address, std::string* error) {
  DBusError failure = DBUS_ERROR_INIT;
  Connection connection(dbus_connection_open_private(address.c_str(), &failure), closeConnection);
  if (connection && !dbus_bus_register(connection.get(), &failure)) connection.reset();
  if (!connection) *error = failure.name ? failure.name : "no connection";
  dbus_error_free(&failure);
  return connection;
}

// "owner" when the bus grants org.tarrim to a new connection, else the
// error name.
std::string requestDaemonName(const std::string& address) {
  std::string error;
  Connection connection = connect(address, &error);
  if (!connection) return error;
  DBusError failure = DBUS_ERROR_INIT;
  int reply = dbus_bus_request_name(connection.get(), "org.tarrim", DBUS_NAME_FLAG_DO_NOT_QUEUE, &failure);
  std::string result = reply == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ? "owner"
                       : failure.name                                 ? failure.name
                                                                      : "refused";
  dbus_error_free(&failure);
  return result;
}

struct Call {
  std::string destination, path, interface, member;
};

// "" when `call` (with the device path as argument when it is an agent
// request) got a method return, else the error name.
std::string callError(DBusConnection* connection, const Call& call, int timeoutMs = 5000) {
  DBusMessage* message = dbus_message_new_method_call(call.destination.c_str(), call.path.c_str(),
                                                      call.interface.c_str(), call.member.c_str());
  if (call.interface == "org.tarrim.Agent") {
    const char* device = kDevice;
    if (!dbus_message_append_args(message, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID)) {
      dbus_message_unref(message);
      return "(out of memory)";
    }
  }
  DBusError failure = DBUS_ERROR_INIT;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, message, timeoutMs, &failure);
  dbus_message_unref(message);
  std::string result = reply ? "" : failure.name;
  if (reply) dbus_message_unref(reply);
  dbus_error_free(&failure);
  return result;
}

class BusPolicy : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: to own the daemon's name and to become nobody";
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr || programPath("setpriv").empty()) GTEST_SKIP() << "no user nobody or no setpriv";
    nobody_ = {entry->pw_uid, entry->pw_gid};
    // Nobody runs a copy of the agent: the build tree may lie where only
    // its owner can enter (a checkout in /root).
    programs_.openToEveryone();
    agent_ = programs_.copyIn(testsupport::binaryPath("agent"));
    ASSERT_EQ(inChild(nobody_, [&] { return access(agent_.c_str(), X_OK) == 0 ? "" : "cannot run " + agent_; }), "");
    bus_ = std::make_unique<testsupport::PrivateBus>(POLICY_BUS_CONFIG);
    // The bus socket's directory is private to root; nobody must reach it.
    const std::string socket = bus_->address().substr(std::string("unix:path=").size());
    ASSERT_EQ(chmod(socket.substr(0, socket.rfind('/')).c_str(), 0755), 0);
  }

  std::unique_ptr<ChildProcess> startSimulator(const std::vector<std::string>& steps) {
    std::vector<std::string> argv{testsupport::binaryPath("tarrim-simulator")};
    for (const auto& step : steps) argv.insert(argv.end(), {"--step", step});
    auto simulator = std::make_unique<ChildProcess>(argv, bus_->environment());
    EXPECT_TRUE(simulator->waitForOutput("ready:")) << simulator->standardError();
    return simulator;
  }

  // The agent, run as nobody.
  std::unique_ptr<ChildProcess> startAgent(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{programPath("setpriv"), "--reuid=" + std::to_string(nobody_.uid),
                                  "--regid=" + std::to_string(nobody_.gid), "--clear-groups"};
    for (const auto& word : testsupport::wrappedCommand(agent_)) argv.push_back(word);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(argv, bus_->environment());
  }

  std::string address() const { return bus_->address(); }

  Account nobody_;
  testsupport::TempDir programs_;
  std::string agent_;
  std::unique_ptr<testsupport::PrivateBus> bus_;
};

TEST_F(BusPolicy, OnlyRootOwnsTheDaemonName) {
  EXPECT_EQ(inChild(nobody_, [&] { return requestDaemonName(address()); }), kAccessDenied);
  EXPECT_EQ(inChild(kRoot, [&] { return requestDaemonName(address()); }), "owner");
}

// DefaultAdapter, RegisterAgent, five requests to the agent and their
// replies, then UnregisterAgent on SIGTERM.
TEST_F(BusPolicy, RegisteredAgentConversationPassesForAnOrdinaryUser) {
  auto simulator = startSimulator({"RequestPinCode", "RequestPasskey", "RequestConfirmation", "Authorize", "Cancel"});
  auto agent = startAgent({"1234"});
  ASSERT_TRUE(simulator->waitForOutput("script done")) << simulator->standardOutput() << agent->standardError();
  agent->signal(SIGTERM);
  testsupport::RunResult end = agent->wait();
  EXPECT_TRUE(end.exited && end.code == 0) << agent->standardError();
  ASSERT_TRUE(simulator->waitForOutput("UnregisterAgent")) << simulator->standardOutput();

  const std::string object = "/org/tarrim/agent_" + std::to_string(agent->pid());
  EXPECT_EQ(simulator->standardOutput(),
            "ready: org.tarrim owned, adapter hci0 at /org/tarrim/hci0\n"
            "DefaultAdapter -> /org/tarrim/hci0\n"
            "RegisterAgent " +
                object +
                " \"DisplayYesNo\" -> ok\n"
                "RequestPinCode " +
                std::string(kDevice) +
                " -> \"1234\"\n"
                "RequestPasskey " +
                std::string(kDevice) +
                " -> 1234\n"
                "RequestConfirmation " +
                std::string(kDevice) +
                " 123456 -> ok\n"
                "Authorize " +
                std::string(kDevice) +
                " \"0000110b-0000-1000-8000-00805f9b34fb\" -> ok\n"
                "Cancel -> ok\n"
                "script done\n"
                "UnregisterAgent " +
                object + " -> ok\n");
}

// FindAdapter, CreatePairedDevice, then Release.
TEST_F(BusPolicy, PairingConversationPassesForAnOrdinaryUser) {
  auto simulator = startSimulator({"Release"});
  auto agent = startAgent({"--adapter", "hci0", "1234", "00:11:22:33:44:55"});
  testsupport::RunResult end = agent->wait();
  EXPECT_TRUE(end.exited && end.code == 0) << agent->standardError();
  ASSERT_TRUE(simulator->waitForOutput("script done")) << simulator->standardOutput();

  const std::string object = "/org/tarrim/agent_" + std::to_string(agent->pid());
  EXPECT_EQ(simulator->standardOutput(),
            "ready: org.tarrim owned, adapter hci0 at /org/tarrim/hci0\n"
            "FindAdapter \"hci0\" -> /org/tarrim/hci0\n"
            "CreatePairedDevice \"00:11:22:33:44:55\" " +
                object +
                " \"DisplayYesNo\" -> ok\n"
                "Release -> ok\n"
                "script done\n");
}

// A forged "org.tarrim lost its owner" signal, even from root, does not
// reach the agent: it answers the request after it and stays until told
// to stop, while the daemon's real departure still ends it.
TEST_F(BusPolicy, OnlyTheBusCanTellAgentsTheDaemonLeft) {
  auto simulator = startSimulator(
      {"signal=org.freedesktop.DBus.NameOwnerChanged,s:org.tarrim,s::1.1,s:", "RequestPasskey", "leave"});
  auto agent = startAgent({"1234"});
  testsupport::RunResult end = agent->wait();
  EXPECT_TRUE(end.exited && end.code == 0) << agent->standardError();
  EXPECT_EQ(agent->standardError(), "Agent has been terminated\n");
  EXPECT_NE(simulator->standardOutput().find("RequestPasskey " + std::string(kDevice) + " -> 1234\n"),
            std::string::npos)
      << simulator->standardOutput();
}

TEST_F(BusPolicy, NoOtherCallReachesTheDaemon) {
  auto simulator = startSimulator({});
  struct Case {
    const Account* account;
    Call call;
    std::string error;
  };
  const std::vector<Case> cases{
      {&nobody_, {"org.tarrim", "/", "org.tarrim.Manager", "DefaultAdapter"}, ""},  // the same path, opened
      {&nobody_, {"org.tarrim", "/", "org.tarrim.Manager", "ListAdapters"}, kAccessDenied},
      {&nobody_, {"org.tarrim", "/", "org.freedesktop.DBus.Introspectable", "Introspect"}, kAccessDenied},
      {&kRoot, {"org.tarrim", "/org/tarrim/hci0", "org.tarrim.Adapter", "RemoveDevice"}, kAccessDenied},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.call.interface + "." + test.call.member + " as uid " + std::to_string(test.account->uid));
    EXPECT_EQ(inChild(*test.account,
                      [&] {
                        std::string error;
                        Connection connection = connect(address(), &error);
                        return connection ? callError(connection.get(), test.call) : error;
                      }),
              test.error);
  }
}

// One connection calls RequestPinCode on another that never answers: the
// bus delivers it for root (the call then times out) and refuses it for
// anyone else, who could otherwise ask a running agent for its passkey.
TEST_F(BusPolicy, OnlyRootMayCallAgents) {
  auto requestToAPeer = [&] {
    std::string error;
    Connection caller = connect(address(), &error);
    Connection agent = connect(address(), &error);
    if (!caller || !agent) return error;
    return callError(
        caller.get(),
        {dbus_bus_get_unique_name(agent.get()), "/org/tarrim/agent_1", "org.tarrim.Agent", "RequestPinCode"}, 300);
  };
  EXPECT_EQ(inChild(nobody_, requestToAPeer), kAccessDenied);
  EXPECT_EQ(inChild(kRoot, requestToAPeer), kNoReply);
}

}  // namespace
}  // namespace installtest
