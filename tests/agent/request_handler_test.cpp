// agent_method_handler handed calls built with libdbus; the replies it
// sends are taken from the send seam. Also the passkey's number.
#include "request_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "agent_state.h"
#include "agent_test_support.h"
#include "passkey_number.h"

namespace {

using agenttest::MessagePtr;
using agenttest::seams;

// The path appended for each 'o' argument, which the handler echoes in its request lines.
const std::string kDevice = "/org/tarrim/hci0/dev_00_11_22_33_44_55";
constexpr char kAgent[] = "org.tarrim.Agent";
// Set on every call so that describe() can tell a reply to this call from any other reply.
constexpr dbus_uint32_t kSerial = 77;
// How describe() renders a Rejected error that carries an empty message.
constexpr char kRejected[] = "error org.tarrim.Error.Rejected s:\"\"";
// The stderr text expected when a reply message cannot be created.
constexpr char kNoReply[] = "Can't create reply message\n";

// `signature` picks the arguments: 'o' the device path, 'u' 123456, 's' a UUID.
MessagePtr makeCall(const char* member, const std::string& signature, const char* interface = kAgent) {
  MessagePtr call(dbus_message_new_method_call(nullptr, "/org/tarrim/agent_1", interface, member));
  // A message that is never sent has no serial. Replies copy the call's serial as their reply
  // serial, so without this step describe() could not match them.
  dbus_message_set_serial(call.get(), kSerial);
  const char *device = kDevice.c_str(), *uuid = "0000111f-0000-1000-8000-00805f9b34fb";
  dbus_uint32_t value = 123456;
  DBusMessageIter iter;
  dbus_message_iter_init_append(call.get(), &iter);
  bool built = true;
  // Characters other than 'o', 'u' and 's' add nothing. So "seam" appends only one string, from
  // its 's', and "" appends no arguments.
  for (char type : signature) {
    // Putting `&& built` after the append keeps appending after a failure while still remembering
    // that failure.
    if (type == 'o') built = dbus_message_iter_append_basic(&iter, DBUS_TYPE_OBJECT_PATH, &device) && built;
    if (type == 'u') built = dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &value) && built;
    if (type == 's') built = dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &uuid) && built;
  }
  // EXPECT rather than ASSERT, because the function must still return the message.
  EXPECT_TRUE(built) << "the call could not be built";
  return call;
}

// Everything one handler call produced: its result, what it printed, and the replies taken from
// the send seam.
struct Exchange {
  DBusHandlerResult result;
  agenttest::Output output;
  std::string replies;  // each reply sent, described, one per line
};

// "return" or "error NAME", then its argument if any: s:"TEXT" or u:NUMBER.
std::string describe(DBusMessage* reply) {
  // Checked first, so a stray reply is never described as if it answered the call.
  if (dbus_message_get_reply_serial(reply) != kSerial) return "reply to another serial";
  std::string text = dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR
                         ? std::string("error ") + dbus_message_get_error_name(reply)
                         : "return";
  DBusMessageIter iter;
  // No arguments: the description is only "return" or "error NAME".
  if (!dbus_message_iter_init(reply, &iter)) return text;
  int type = dbus_message_iter_get_arg_type(&iter);
  // More than one argument, or a type other than string or uint32, is flagged instead of read.
  if (dbus_message_iter_has_next(&iter) || (type != DBUS_TYPE_STRING && type != DBUS_TYPE_UINT32)) {
    return text + " (unexpected arguments)";
  }
  // The union is read through the member that matches the argument type checked above.
  DBusBasicValue value;
  dbus_message_iter_get_basic(&iter, &value);
  return text +
         (type == DBUS_TYPE_STRING ? " s:\"" + std::string(value.str) + "\"" : " u:" + std::to_string(value.u32));
}

Exchange handle(DBusMessage* message) {
  // HANDLED is only a starting value; the handler's own result overwrites it inside the capture.
  Exchange exchange{DBUS_HANDLER_RESULT_HANDLED, {}, {}};
  exchange.output =
      agenttest::captureOutput([&] { exchange.result = agent_method_handler(nullptr, message, nullptr); });
  for (const MessagePtr& reply : seams.sent) exchange.replies += describe(reply.get()) + "\n";
  // Cleared so the next exchange reports only its own replies.
  seams.sent.clear();
  return exchange;
}

Exchange call(const char* member, const std::string& signature, const char* interface = kAgent) {
  // The temporary MessagePtr lives until the end of the full expression, so the message stays
  // alive while handle() uses it.
  return handle(makeCall(member, signature, interface).get());
}

class RequestHandler : public testing::Test {
 protected:
  // Resetting both before and after keeps the global agent state these tests change from carrying
  // between tests.
  void SetUp() override { agenttest::resetAgentState(); }
  void TearDown() override { agenttest::resetAgentState(); }
  static void setPasskey(const char* text) {
    // The handler reads the global passkey. The old copy is freed before a fresh one is stored.
    free(passkey);
    passkey = strdup(text);
  }
};

// Being left alone means NOT_YET_HANDLED, with nothing on stdout or stderr and no reply sent.
void expectLeftAlone(const Exchange& exchange) {
  EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
  EXPECT_EQ(exchange.output.out + exchange.output.err + exchange.replies, "");
}

struct MethodCase {
  const char* member;
  const char* signature;
  std::string out, err, reply;
};

TEST_F(RequestHandler, AnswersEachMethodWithItsLineAndReply) {
  const MethodCase cases[] = {
      {"RequestPinCode", "o", "Pincode request for device " + kDevice + "\n", "", "return s:\"0042abc\"\n"},
      {"RequestPasskey", "o", "Passkey request for device " + kDevice + "\n", "", "return u:42\n"},
      {"RequestConfirmation", "ou", "Confirmation request of 123456 for device " + kDevice + "\n", "", "return\n"},
      {"Authorize", "os", "Authorizing request for " + kDevice + "\n", "", "return\n"},
      {"Cancel", "", "Request canceled\n", "", "return\n"},
      {"Release", "", "", "Agent has been released\n", "return\n"}};
  // State is reset for each case because Release sets agent_terminated. The passkey "0042abc"
  // shows that the PIN code is returned as text while the passkey answer is its number, 42.
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.member);
    agenttest::resetAgentState();
    setPasskey("0042abc");
    Exchange exchange = call(c.member, c.signature);
    EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_HANDLED);
    EXPECT_EQ(exchange.output.out, c.out);
    EXPECT_EQ(exchange.output.err, c.err);
    EXPECT_EQ(exchange.replies, c.reply);
    // Only Release ends the run.
    EXPECT_EQ(agent_terminated, std::string(c.member) == "Release");
    // No delay is set, so no sleep is recorded.
    EXPECT_TRUE(seams.sleeps.empty());
  }
}

TEST_F(RequestHandler, UnreadableArgumentsPrintTheMethodTextAndSendNothing) {
  // An empty argument list always reads, so Cancel and Release fail through the seam.
  const MethodCase cases[] = {{"RequestPinCode", "s", "", "Invalid arguments for RequestPinCode method", ""},
                              {"RequestPasskey", "", "", "Invalid arguments for RequestPasskey method", ""},
                              {"RequestConfirmation", "o", "", "Invalid arguments for RequestPasskey method", ""},
                              {"Authorize", "ou", "", "Invalid arguments for Authorize method", ""},
                              {"Cancel", "seam", "", "Invalid arguments for passkey Confirm method", ""},
                              {"Release", "seam", "", "Invalid arguments for Release method", ""}};
  setPasskey("1234");
  // The run is done both with and without reject_all. Unreadable arguments give the same outcome
  // either way, and nothing is rejected.
  for (int reject : {0, 1}) {
    for (const MethodCase& c : cases) {
      SCOPED_TRACE(std::string(c.member) + (reject ? " rejecting" : ""));
      reject_all = reject;
      // Only the "seam" rows force a failed read. The others fail on a real type mismatch, such as
      // a string where the device path belongs, or a number where Authorize expects a UUID string.
      seams.fail_get_args = std::string(c.signature) == "seam";
      Exchange exchange = call(c.member, c.signature);
      EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
      EXPECT_EQ(exchange.output.err, c.err);
      // The error text has no newline, and nothing reaches stdout or goes out as a reply.
      EXPECT_EQ(exchange.output.out + exchange.replies, "");
      EXPECT_EQ(agent_terminated, 0);
    }
  }
}

// Matching is exact: the member name is case-sensitive, and the interface must be exactly kAgent,
// so even a longer name is refused. A signal with the right names is not a method call and is
// ignored too.
TEST_F(RequestHandler, LeavesOtherMessagesAlone) {
  setPasskey("1234");
  expectLeftAlone(call("RequestPin", "o"));
  expectLeftAlone(call("requestpincode", "o"));
  expectLeftAlone(call("RequestPinCode", "o", "org.tarrim.Adapter"));
  expectLeftAlone(call("Release", "", "org.tarrim.Agent.Extra"));
  MessagePtr signal(dbus_message_new_signal("/org/tarrim/agent_1", kAgent, "Release"));
  expectLeftAlone(handle(signal.get()));
  EXPECT_EQ(agent_terminated, 0);
}

TEST_F(RequestHandler, WithoutPasskeyLeavesPinCodeAndPasskeyRequestsAlone) {
  // Even with reject_all set, a missing passkey leaves these requests unanswered instead of
  // rejected.
  for (int reject : {0, 1}) {
    reject_all = reject;
    for (const char* member : {"RequestPinCode", "RequestPasskey"}) {
      SCOPED_TRACE(std::string(member) + (reject ? " rejecting" : ""));
      expectLeftAlone(call(member, "o"));
      expectLeftAlone(call(member, "s"));  // before the arguments are even read
    }
  }
  reject_all = 0;
  // Confirmation does not depend on the passkey.
  EXPECT_EQ(call("RequestConfirmation", "ou").replies, "return\n");
}

TEST_F(RequestHandler, RejectAllRefusesTheFourRequestsSilentlyButNotCancelOrRelease) {
  setPasskey("1234");
  reject_all = 1;
  // A delay is set to show that rejection never waits; the sleep record stays empty.
  reply_delay = 1;
  for (auto [member, signature] : {std::pair{"RequestPinCode", "o"},
                                   {"RequestPasskey", "o"},
                                   {"RequestConfirmation", "ou"},
                                   {"Authorize", "os"}}) {
    SCOPED_TRACE(member);
    Exchange exchange = call(member, signature);
    EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_HANDLED);
    EXPECT_EQ(exchange.replies, std::string(kRejected) + "\n");
    EXPECT_EQ(exchange.output.out + exchange.output.err, "");
  }
  EXPECT_TRUE(seams.sleeps.empty());
  Exchange cancel = call("Cancel", "");
  // Cancel and Release are not subject to reject_all and are answered as usual.
  EXPECT_EQ(cancel.output.out + cancel.replies, "Request canceled\nreturn\n");
  Exchange release = call("Release", "");
  EXPECT_EQ(release.output.err + release.replies, "Agent has been released\nreturn\n");
}

// With a delay of 3, each of the three requests prints the waiting line and records sleep(3).
// Authorize does neither, so the record is {3, 3, 3}.
TEST_F(RequestHandler, DelayHoldsPinCodePasskeyAndConfirmationAnswersOnly) {
  setPasskey("1234");
  reply_delay = 3;
  const std::string waiting = "Waiting for 3 seconds\n";
  EXPECT_EQ(call("RequestPinCode", "o").output.out, "Pincode request for device " + kDevice + "\n" + waiting);
  EXPECT_EQ(call("RequestPasskey", "o").output.out, "Passkey request for device " + kDevice + "\n" + waiting);
  EXPECT_EQ(call("RequestConfirmation", "ou").output.out,
            "Confirmation request of 123456 for device " + kDevice + "\n" + waiting);
  EXPECT_EQ(call("Authorize", "os").output.out, "Authorizing request for " + kDevice + "\n");
  EXPECT_EQ(seams.sleeps, (std::vector<unsigned>{3, 3, 3}));
}

// A stop signal that came before the request was dispatched leaves no
// delay to wait out.
TEST_F(RequestHandler, StopSignalBeforeTheDelayAnswersWithoutWaiting) {
  setPasskey("1234");
  reply_delay = 3;
  // The waiting line is still printed, but sleep is never called and the reply goes out at once.
  stop_requested = 1;
  Exchange exchange = call("RequestPasskey", "o");
  EXPECT_EQ(exchange.output.out, "Passkey request for device " + kDevice + "\nWaiting for 3 seconds\n");
  EXPECT_EQ(exchange.replies, "return u:1234\n");
  EXPECT_TRUE(seams.sleeps.empty());
}

TEST_F(RequestHandler, NegativeDelayAnswersAtOnceWithoutWaitingLine) {
  setPasskey("1234");
  // A negative delay prints no waiting line and records no sleep.
  reply_delay = -5;
  Exchange exchange = call("RequestPinCode", "o");
  EXPECT_EQ(exchange.output.out, "Pincode request for device " + kDevice + "\n");
  EXPECT_EQ(exchange.replies, "return s:\"1234\"\n");
  EXPECT_TRUE(seams.sleeps.empty());
}

// The stop signal suppresses the "released" line only. The reply is still sent and the run still
// ends.
TEST_F(RequestHandler, ReleaseAfterStopSignalIsSilentButEndsTheRun) {
  stop_requested = 1;
  Exchange exchange = call("Release", "");
  EXPECT_EQ(exchange.output.err, "");
  EXPECT_EQ(exchange.replies, "return\n");
  EXPECT_EQ(agent_terminated, 1);
}

TEST_F(RequestHandler, PasskeyNotUtf8IsRefusedAsPinCodeButStillGivesANumber) {
  // 0xff cannot appear in UTF-8. The number reading stops at that byte, so the passkey request
  // still gets 12.
  setPasskey("12\xff");
  Exchange pin = call("RequestPinCode", "o");
  EXPECT_EQ(pin.replies, std::string(kRejected) + "\n");
  EXPECT_EQ(pin.output.out, "");
  EXPECT_EQ(pin.output.err, "Passkey is not valid UTF-8; PIN code request refused\n");
  EXPECT_EQ(call("RequestPasskey", "o").replies, "return u:12\n");
}

// For the four requests, stdout stays empty and no sleep is recorded despite a delay of 1. So
// creating the reply is tried before the request line and the wait. Cancel and Release print their
// line first.
TEST_F(RequestHandler, ReplyThatCannotBeCreatedIsReportedAndAsksForMemory) {
  struct Case {
    const char *member, *signature;
    int rejecting;  // then the error reply is the one that fails
    std::string out, err;
  } cases[] = {{"RequestPinCode", "o", 0, "", kNoReply},
               {"RequestPasskey", "o", 0, "", kNoReply},
               {"RequestPasskey", "o", 1, "", kNoReply},
               {"RequestConfirmation", "ou", 0, "", kNoReply},
               {"Authorize", "os", 0, "", kNoReply},
               {"Authorize", "os", 1, "", kNoReply},
               {"Cancel", "", 0, "Request canceled\n", kNoReply},
               {"Release", "", 0, "", std::string("Agent has been released\n") + kNoReply}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    agenttest::resetAgentState();
    setPasskey("1234");
    reject_all = c.rejecting;
    reply_delay = 1;
    // Both reply constructors fail, so the method-return path and the error path are covered
    // alike.
    seams.fail_reply_creation = true;
    Exchange exchange = call(c.member, c.signature);
    EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_NEED_MEMORY);
    EXPECT_EQ(exchange.output.out, c.out);
    EXPECT_EQ(exchange.output.err, c.err);
    EXPECT_EQ(exchange.replies, "");
    EXPECT_TRUE(seams.sleeps.empty());
    // Release still ends the run even though its reply could not be made.
    EXPECT_EQ(agent_terminated, std::string(c.member) == "Release");
  }
}

// A reply built but not filled (PIN code, passkey) or not queued is never
// sent half-made: it is dropped with the one out-of-memory report.
TEST_F(RequestHandler, ReplyThatCannotBeFilledOrQueuedIsReportedAndAsksForMemory) {
  // Only PIN code and passkey replies carry an argument to append. RequestConfirmation and Cancel
  // reply with none, so for them only the send can fail.
  const struct {
    const char *member, *signature;
    bool failAppend;  // otherwise the send fails
    std::string out;
  } cases[] = {{"RequestPinCode", "o", true, "Pincode request for device " + kDevice + "\n"},
               {"RequestPasskey", "o", true, "Passkey request for device " + kDevice + "\n"},
               {"RequestConfirmation", "ou", false, "Confirmation request of 123456 for device " + kDevice + "\n"},
               {"Cancel", "", false, "Request canceled\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    agenttest::resetAgentState();
    setPasskey("1234");
    seams.fail_append = c.failAppend;
    seams.fail_send = !c.failAppend;
    Exchange exchange = call(c.member, c.signature);
    EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_NEED_MEMORY);
    EXPECT_EQ(exchange.output.out, c.out);
    // Here the request line is printed first, then one out-of-memory line, and nothing is sent.
    EXPECT_EQ(exchange.output.err, "Out of memory\n");
    EXPECT_EQ(exchange.replies, "");
  }
}

// The same table run as one test; the streamed text names any case that fails.
TEST(PasskeyNumber, FollowsThe32BitStrtoulRules) {
  const std::pair<const char*, uint32_t> cases[] = {
      // Leading white space and one sign; digits up to the first other character.
      {"123", 123u},
      {"000123", 123u},
      {"123abc", 123u},
      {"12 34", 12u},
      {"abc", 0u},
      {"", 0u},
      {"+", 0u},
      {"-", 0u},
      {"+-5", 0u},
      {"- 5", 0u},
      {" +7", 7u},
      {"\t\n\v\f\r 9", 9u},
      {"0000000000000000000000000000042", 42u},
      // A minus negates modulo 2^32; a magnitude past 32 bits gives the largest value.
      {"-0", 0u},
      {"-1", 4294967295u},
      {"-4294967295", 1u},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"-4294967296", 4294967295u},
      {"99999999999999999999", 4294967295u},
      {"-18446744073709551615", 4294967295u},
      {"18446744073709551617", 4294967295u}};  // 2^64 + 1: a cast 64-bit reading gives 1
  for (auto [text, expected] : cases) EXPECT_EQ(passkey_to_number(text), expected) << '"' << text << '"';
}

}  // namespace
