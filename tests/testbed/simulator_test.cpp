// The daemon simulator's own logic, which the agent's end-to-end tests do
// not reach: step texts and their refusal while parsing (anything libdbus
// would abort on), the refusal of a bad step before joining the bus, and
// the reply timeout on an agent that never answers. Its answers to the
// agent are exercised by those end-to-end tests.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "message_text.h"
#include "private_bus.h"
#include "script_step.h"

namespace simulator {
namespace {

const std::string kDevice = "/dev/x";
constexpr char kAgent[] = "org.tarrim.Agent";

TEST(ScriptStep, BecomesTheMessageItNames) {
  struct {
    const char* text;
    StepKind kind;
    const char *interface, *member, *arguments;  // the arguments as traced
    bool awaitReply;
    int pause;
  } const cases[] = {
      {"RequestPinCode", StepKind::Call, kAgent, "RequestPinCode", " /dev/x", true, 0},
      {"nowait:RequestPasskey", StepKind::Call, kAgent, "RequestPasskey", " /dev/x", false, 0},
      {"RequestConfirmation", StepKind::Call, kAgent, "RequestConfirmation", " /dev/x 123456", true, 0},
      {"RequestConfirmation=4294967295", StepKind::Call, kAgent, "RequestConfirmation", " /dev/x 4294967295", true, 0},
      {"Authorize=abc", StepKind::Call, kAgent, "Authorize", " /dev/x \"abc\"", true, 0},
      {"Release", StepKind::Call, kAgent, "Release", "", true, 0},
      {"call=a.b.C,s:,o:/p,u:7,i:-7,b:true", StepKind::Call, "a.b", "C", " \"\" /p 7 -7 true", true, 0},
      {"signal=org.freedesktop.DBus.NameOwnerChanged,s:x,s:a:b", StepKind::Signal, "org.freedesktop.DBus",
       "NameOwnerChanged", " \"x\" \"a:b\"", true, 0},
      {"pause=250", StepKind::Pause, "", "", "", true, 250},
      {"leave", StepKind::Leave, "", "", "", true, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Step step;
    std::string problem;
    ASSERT_TRUE(parseStep(c.text, kDevice, step, problem)) << problem;
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.interface, c.interface);
    EXPECT_EQ(step.member, c.member);
    EXPECT_EQ(describeArguments(step.arguments), c.arguments);
    EXPECT_EQ(step.awaitReply, c.awaitReply);
    EXPECT_EQ(step.pauseMilliseconds, c.pause);
  }
}

TEST(ScriptStep, IsRefusedWithAReasonWhenItCouldNotBeSent) {
  const char* const refused[] = {// Unknown steps, and values their message could not carry.
                                 "Hello", "RequestPinCode=1", "RequestConfirmation=-1",
                                 "RequestConfirmation=4294967296", "RequestConfirmation=12x", "Authorize=\xff",
                                 // pause, leave and nowait: misused.
                                 "pause", "pause=-5", "leave=now", "nowait:leave", "nowait:pause=5",
                                 // Names, paths, texts and numbers libdbus would abort on, and bad T:V arguments.
                                 "call=", "call=1bad", "call=a..b.C", "signal=NoInterface", "call=X,o:/a/",
                                 "call=X,o:rel", "call=X,s:\xc3", "call=X,u:-1", "call=X,i:2147483648", "call=X,b:yes",
                                 "call=X,q:1", "call=X,s"};
  for (const char* text : refused) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    Step step;
    std::string problem;
    EXPECT_FALSE(parseStep(text, kDevice, step, problem));
    EXPECT_NE(problem, "");
  }
}

TEST(Simulator, RefusesAnUnknownStepBeforeJoiningTheBus) {
  testsupport::RunResult run =
      testsupport::runToEnd({testsupport::binaryPath("tarrim-simulator"), "--step", "Dance"},
                            {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent-simulator-test/socket"}});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err.rfind("tarrim-simulator: unknown step: Dance\nUsage:", 0), 0u) << run.err;
}

// An agent that never answers cannot hold the script: the call is traced
// as unanswered after the reply timeout and the script goes on to leave.
TEST(Simulator, GivesUpOnASilentAgentAndLeaves) {
  testsupport::PrivateBus bus;
  testsupport::ChildProcess simulator({testsupport::binaryPath("tarrim-simulator"), "--reply-timeout", "300", "--step",
                                       "RequestPasskey", "--step", "leave"},
                                      bus.environment());
  ASSERT_TRUE(simulator.waitForOutput("ready:"));
  // The silent agent: registers, then never reads its connection again.
  DBusConnection* agent = dbus_connection_open_private(bus.address().c_str(), nullptr);
  ASSERT_TRUE(agent != nullptr && dbus_bus_register(agent, nullptr));
  DBusMessage* call =
      dbus_message_new_method_call("org.tarrim", "/org/tarrim/hci0", "org.tarrim.Adapter", "RegisterAgent");
  const char *path = "/silent", *capability = "DisplayYesNo";
  ASSERT_TRUE(
      dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_STRING, &capability, DBUS_TYPE_INVALID));
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(agent, call, 10000, nullptr);
  EXPECT_TRUE(reply != nullptr && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN);
  if (reply != nullptr) dbus_message_unref(reply);
  dbus_message_unref(call);
  testsupport::RunResult status = simulator.wait();
  dbus_connection_close(agent);
  dbus_connection_unref(agent);
  ASSERT_TRUE(status.exited) << simulator.standardOutput();
  EXPECT_EQ(status.code, 0);
  EXPECT_NE(simulator.standardOutput().find("RequestPasskey /org/tarrim/hci0/dev_00_11_22_33_44_55 -> "
                                            "no reply within 300 ms\nleave\n"),
            std::string::npos)
      << simulator.standardOutput();
}

}  // namespace
}  // namespace simulator
