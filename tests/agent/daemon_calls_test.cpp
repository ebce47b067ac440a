// The daemon calls with the bus replaced by the seams: what each sends,
// what it prints on each failure, and that it returns (the driver alone
// ends the process) instead of exiting.
#include "daemon_calls.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "agent_state.h"
#include "agent_test_support.h"

namespace {

using agenttest::Answer;
using agenttest::seams;

constexpr char kAdapter[] = "/org/tarrim/hci0";

// The daemon's answer to a call, as plain data (the tables below hold it):
// the seams' default, a reply carrying an object path (or none), or a
// refusal with its message.
struct DaemonAnswer {
  // kDefault leaves the seams' own answer in place, kPath replies with `text` as an object path,
  // kEmptyReply replies with no arguments at all, and kRefusal fails the call with `text` as the
  // error message; `text` is read only for kPath and kRefusal.
  enum Kind { kDefault, kPath, kEmptyReply, kRefusal } kind = kDefault;
  const char* text = nullptr;
};
constexpr DaemonAnswer replyWithPath(const char* path) { return {DaemonAnswer::kPath, path}; }
constexpr DaemonAnswer refuse(const char* message) { return {DaemonAnswer::kRefusal, message}; }

// Turns a table entry into the callback the seams run on each outgoing call. The lambdas capture
// the pointer, not the string, so `text` must outlive the test; the tables use string literals and
// kAdapter for that reason.
Answer answerOf(const DaemonAnswer& answer) {
  const char* text = answer.text;
  switch (answer.kind) {
    case DaemonAnswer::kPath:
      return [text](DBusMessage* call, DBusError*) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        DBusMessageIter iter;
        dbus_message_iter_init_append(reply, &iter);
        // The append takes the address of the char pointer, as the library reads string-like basic
        // values. A failed append fails the test but still returns the reply.
        EXPECT_TRUE(dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &text));
        return reply;
      };
    case DaemonAnswer::kEmptyReply:
      return [](DBusMessage* call, DBusError*) { return dbus_message_new_method_return(call); };
    case DaemonAnswer::kRefusal:
      return [text](DBusMessage*, DBusError* error) -> DBusMessage* {
        // Returning null with the error set is how the seam reports that the daemon refused; the
        // agent is expected to print this message on the line after its own.
        dbus_set_error_const(error, "org.tarrim.Error.Failed", text);
        return nullptr;
      };
    case DaemonAnswer::kDefault:
      break;
  }
  // kDefault yields an empty Answer, which arrange stores so that the seams fall back to their own
  // default.
  return {};
}

// The member, then each (text) argument, one call per line.
std::string describeCalls() {
  std::string text;
  // Every argument is read as a C string, which holds because each call under test sends only
  // strings or object paths. For example, RegisterAgent gives "RegisterAgent /a KeyboardOnly", and
  // a call with no arguments gives just its member, as in "DefaultAdapter".
  for (const agenttest::MessagePtr& call : seams.sent) {
    text += dbus_message_get_member(call.get());
    DBusMessageIter iter;
    for (bool more = dbus_message_iter_init(call.get(), &iter); more; more = dbus_message_iter_next(&iter)) {
      const char* value = nullptr;
      dbus_message_iter_get_basic(&iter, &value);
      text += std::string(" ") + value;
    }
    text += "\n";
  }
  return text;
}

// What a failure leaves: the seams that fail, the daemon's answer.
struct Failure {
  // Each flag makes one seam fail: creating the method call, appending its arguments, or queuing
  // it for sending.
  bool call = false, append = false, send = false;
  DaemonAnswer answer;
  bool copy = false;  // no copy can be made
};

// Resets the shared agent and seam state first, so calls sent, paths withdrawn and failures set by
// an earlier case do not leak into this one. copies_before_failure 0 makes the very first text
// copy fail; -1 lets every copy succeed.
void arrange(const Failure& failure) {
  agenttest::resetAgentState();
  seams.fail_call_creation = failure.call;
  seams.fail_append = failure.append;
  seams.fail_send = failure.send;
  seams.answer = answerOf(failure.answer);
  seams.copies_before_failure = failure.copy ? 0 : -1;
}

// With either of these the call is never sent, so describeCalls must come back empty.
const Failure kNoCall{true, false, false, {}};
const Failure kNoAppend{false, true, false, {}};

TEST(DaemonCalls, ResolveAdapterPathAsksForTheAdapterAndReportsEachFailure) {
  struct {
    const char* option;
    Failure failure;
    const char* path;  // null: the call fails
    std::string err, calls;
  } const cases[] = {
      {nullptr, {false, false, false, replyWithPath(kAdapter)}, kAdapter, "", "DefaultAdapter\n"},
      {"hci1", {false, false, false, replyWithPath(kAdapter)}, kAdapter, "", "FindAdapter hci1\n"},
      {nullptr,
       {false, false, false, refuse("gone")},
       nullptr,
       "Can't get default adapter\ngone\n",
       "DefaultAdapter\n"},
      {"hci9", {false, false, false, refuse("gone")}, nullptr, "Can't find adapter hci9\ngone\n", "FindAdapter hci9\n"},
      {nullptr, {false, false, false, replyWithPath(kAdapter), true}, nullptr, "Out of memory\n", "DefaultAdapter\n"},
      {nullptr, kNoCall, nullptr, "Can't allocate new method call\n", ""},
      {"hci1", kNoAppend, nullptr, "Out of memory\n", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.empty() ? describeCalls() : c.err);
    arrange(c.failure);
    char* path = nullptr;
    // A null option sends DefaultAdapter, a name sends FindAdapter with that name. In the copy
    // case the daemon does answer with kAdapter, and the call is sent, but copying the reply
    // fails, so the result is null with "Out of memory".
    agenttest::Output output = agenttest::captureOutput([&] { path = resolve_adapter_path(nullptr, c.option); });
    // Null is mapped to "(none)" on both sides so that a null result can be compared without
    // dereferencing it.
    EXPECT_EQ(path ? std::string(path) : "(none)", c.path ? c.path : "(none)");
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(describeCalls(), c.calls);
    free(path);
  }
  agenttest::resetAgentState();
}

TEST(DaemonCalls, ResolveAdapterPathRefusesAnAnswerWithoutAnObjectPath) {
  arrange({false, false, false, {DaemonAnswer::kEmptyReply}});
  char* path = nullptr;
  agenttest::Output output = agenttest::captureOutput([&] { path = resolve_adapter_path(nullptr, nullptr); });
  EXPECT_EQ(path, nullptr);
  const std::string first = "Can't get reply arguments\n";
  // Only the agent's first line is fixed. The library's message follows it and its wording is not,
  // so the next check asks only that more than a line break come after.
  EXPECT_EQ(output.err.compare(0, first.size(), first), 0) << output.err;
  EXPECT_GT(output.err.size(), first.size() + 1) << "the library's message follows on a line";
  agenttest::resetAgentState();
}

TEST(DaemonCalls, AnnouncementReturnsItsOutcomeAndReportsEachFailure) {
  const Failure accepted{};
  const Failure refused{false, false, false, refuse("refused")};
  const Failure notQueued{false, false, true, {}};
  const std::string registration = "RegisterAgent /a KeyboardOnly\n";
  const std::string pairing = "CreatePairedDevice dev /a KeyboardOnly\n";
  struct {
    bool pairing;
    Failure failure;
    bool announced;
    std::string err, calls;
  } const cases[] = {{false, accepted, true, "", registration},
                     {false, refused, false, "Can't register agent\nrefused\n", registration},
                     {false, kNoCall, false, "Can't allocate new method call\n", ""},
                     {false, kNoAppend, false, "Out of memory\n", ""},
                     {true, accepted, true, "", pairing},
                     {true, refused, true, "", pairing},  // the answer is never awaited
                     {true, notQueued, false, "Not enough memory for message send\n", ""},
                     {true, kNoCall, false, "Can't allocate new method call\n", ""},
                     {true, kNoAppend, false, "Out of memory\n", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE((c.pairing ? "pairing: " : "registering: ") + c.err);
    arrange(c.failure);
    // Starts at the opposite of the expected value, so a run that never assigns fails the check.
    bool announced = !c.announced;
    agenttest::Output output = agenttest::captureOutput([&] {
      // The pairing call is only queued and its answer is never read, so a refusal still counts as
      // announced; only a failed queue (fail_send) makes it report and return false.
      announced = c.pairing ? send_create_paired_device(nullptr, kAdapter, "dev", "/a", "KeyboardOnly")
                            : send_register_agent(nullptr, kAdapter, "/a", "KeyboardOnly");
    });
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(describeCalls(), c.calls);
  }
  agenttest::resetAgentState();
}

TEST(DaemonCalls, UnregisterAgentWithdrawsThePathOnlyOnceTheDaemonAgreed) {
  struct {
    Failure failure;
    std::string err, calls;
    std::vector<std::string> withdrawn;
  } const cases[] = {
      {{}, "", "UnregisterAgent /a\n", {"/a"}},
      {{false, false, false, refuse("refused")}, "Can't unregister agent\nrefused\n", "UnregisterAgent /a\n", {}},
      {kNoCall, "Can't allocate new method call\n", "", {}},
      {kNoAppend, "Out of memory\n", "", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    arrange(c.failure);
    agenttest::Output output = agenttest::captureOutput([] { send_unregister_agent(nullptr, kAdapter, "/a"); });
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(describeCalls(), c.calls);
    // withdrawn lists the paths the agent stopped serving. The table expects "/a" there only when
    // the daemon accepted UnregisterAgent.
    EXPECT_EQ(seams.withdrawn, c.withdrawn);
  }
  agenttest::resetAgentState();
}

}  // namespace
