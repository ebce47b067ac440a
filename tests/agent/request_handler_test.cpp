// agent_method_handler driven with calls that travel a private bus from a
// stand-in daemon connection to the agent's connection; the replies the
// handler sends are read back on the daemon's side.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "agent_state.h"
#include "agent_test_harness.h"
#include "link_seams.h"
#include "request_handler.h"

using agenttest::MessagePtr;

namespace {

const std::string kDevice = "/org/tarrim/hci0/dev_00_11_22_33_44_55";
constexpr char kAgentInterface[] = "org.tarrim.Agent";
constexpr char kRejected[] = "org.tarrim.Error.Rejected";
constexpr char kNoReply[] = "Can't create reply message\n";

using Append = void (*)(DBusMessage *);
void noArguments(DBusMessage *) {}
void devicePath(DBusMessage *m) {
  const char *device = kDevice.c_str();
  dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID);
}
void deviceAsString(DBusMessage *m) {
  const char *device = kDevice.c_str();
  dbus_message_append_args(m, DBUS_TYPE_STRING, &device, DBUS_TYPE_INVALID);
}
void deviceAndValue(DBusMessage *m) {
  const char *device = kDevice.c_str();
  dbus_uint32_t value = 123456;
  dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_UINT32, &value,
                           DBUS_TYPE_INVALID);
}
void deviceAndUuid(DBusMessage *m) {
  const char *device = kDevice.c_str();
  const char *uuid = "0000111f-0000-1000-8000-00805f9b34fb";
  dbus_message_append_args(m, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_STRING, &uuid,
                           DBUS_TYPE_INVALID);
}

struct Exchange {
  DBusHandlerResult result = DBUS_HANDLER_RESULT_HANDLED;
  agenttest::Output output;
  std::vector<MessagePtr> replies;
};

class RequestHandlerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { pair = new agenttest::BusPair; }
  static void TearDownTestSuite() {
    delete pair;
    pair = nullptr;
  }
  void SetUp() override { agenttest::resetAgentState(); }
  void TearDown() override { agenttest::resetAgentState(); }

  static void setPasskey(const char *text) {
    free(passkey);
    passkey = strdup(text);
  }

  // Sends `member` with the arguments `append` adds, hands the call as
  // received to agent_method_handler, and collects what came back.
  static Exchange call(const char *member, Append append, const char *interface = kAgentInterface) {
    MessagePtr request(dbus_message_new_method_call(nullptr, "/org/tarrim/agent_1", interface, member));
    return handle(request.get(), append);
  }

  static Exchange handle(DBusMessage *request, Append append) {
    append(request);
    MessagePtr received = pair->deliver(request);
    if (!received) throw std::runtime_error("the request did not reach the agent connection");
    Exchange exchange;
    exchange.output = agenttest::captureOutput(
        [&] { exchange.result = agent_method_handler(pair->agent(), received.get(), nullptr); });
    seams::fail_get_args = false;  // the replies are read with the real function
    exchange.replies = pair->repliesTo(dbus_message_get_serial(received.get()));
    return exchange;
  }

  static agenttest::BusPair *pair;
};
agenttest::BusPair *RequestHandlerTest::pair = nullptr;

void expectNothingDone(const Exchange &exchange) {
  EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
  EXPECT_EQ(exchange.output.out, "");
  EXPECT_EQ(exchange.output.err, "");
  EXPECT_TRUE(exchange.replies.empty());
}

void expectMethodReturn(const Exchange &exchange) {
  EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_HANDLED);
  ASSERT_EQ(exchange.replies.size(), 1u);
  EXPECT_EQ(dbus_message_get_type(exchange.replies[0].get()), DBUS_MESSAGE_TYPE_METHOD_RETURN);
}

void expectRejection(const Exchange &exchange) {
  EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_HANDLED);
  ASSERT_EQ(exchange.replies.size(), 1u);
  DBusMessage *reply = exchange.replies[0].get();
  EXPECT_EQ(dbus_message_get_type(reply), DBUS_MESSAGE_TYPE_ERROR);
  EXPECT_STREQ(dbus_message_get_error_name(reply), kRejected);
  const char *text = nullptr;
  ASSERT_TRUE(dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID));
  EXPECT_STREQ(text, "");
}

// The reply's one argument as "s:TEXT" or "u:NUMBER"; "" when it has none.
std::string answer(const Exchange &exchange) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(exchange.replies.at(0).get(), &iter)) return "";
  DBusBasicValue value;
  dbus_message_iter_get_basic(&iter, &value);
  if (dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRING) return std::string("s:") + value.str;
  return "u:" + std::to_string(value.u32);
}

// Names parameterised cases after the method they call.
template <typename Case>
std::string byMember(const testing::TestParamInfo<Case> &param) {
  return param.param.member;
}

// ---- The six methods answered -------------------------------------------

struct AnsweredCase {
  const char *member;
  Append append;
  std::string out;
  std::string err;
  const char *answer;
};

class AnsweredRequest : public RequestHandlerTest, public testing::WithParamInterface<AnsweredCase> {};

TEST_P(AnsweredRequest, PrintsItsLineAndReplies) {
  const AnsweredCase &c = GetParam();
  setPasskey("0042abc");
  Exchange exchange = call(c.member, c.append);
  EXPECT_EQ(exchange.output.out, c.out);
  EXPECT_EQ(exchange.output.err, c.err);
  expectMethodReturn(exchange);
  EXPECT_EQ(answer(exchange), c.answer);
  EXPECT_EQ(agent_terminated, std::string(c.member) == "Release" ? 1 : 0);
  EXPECT_TRUE(seams::sleeps.empty());
}

INSTANTIATE_TEST_SUITE_P(
    AllMethods, AnsweredRequest,
    testing::Values(
        AnsweredCase{"RequestPinCode", devicePath, "Pincode request for device " + kDevice + "\n", "",
                     "s:0042abc"},
        AnsweredCase{"RequestPasskey", devicePath, "Passkey request for device " + kDevice + "\n", "",
                     "u:42"},
        AnsweredCase{"RequestConfirmation", deviceAndValue,
                     "Confirmation request of 123456 for device " + kDevice + "\n", "", ""},
        AnsweredCase{"Authorize", deviceAndUuid, "Authorizing request for " + kDevice + "\n", "", ""},
        AnsweredCase{"Cancel", noArguments, "Request canceled\n", "", ""},
        AnsweredCase{"Release", noArguments, "", "Agent has been released\n", ""}),
    byMember<AnsweredCase>);

// ---- Unreadable arguments -----------------------------------------------

struct InvalidCase {
  const char *member;
  Append append;
  bool unreadable_by_seam;  // an empty argument list always reads; the seam makes it fail
  const char *err;
};

class InvalidArguments : public RequestHandlerTest,
                         public testing::WithParamInterface<std::tuple<InvalidCase, bool>> {};

TEST_P(InvalidArguments, PrintMethodTextAndSendNothing) {
  const InvalidCase &c = std::get<0>(GetParam());
  reject_all = std::get<1>(GetParam());
  setPasskey("1234");
  seams::fail_get_args = c.unreadable_by_seam;
  Exchange exchange = call(c.member, c.append);
  EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
  EXPECT_EQ(exchange.output.err, c.err);
  EXPECT_EQ(exchange.output.out, "");
  EXPECT_TRUE(exchange.replies.empty());
  EXPECT_EQ(agent_terminated, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllMethods, InvalidArguments,
    testing::Combine(
        testing::Values(
            InvalidCase{"RequestPinCode", deviceAsString, false, "Invalid arguments for RequestPinCode method"},
            InvalidCase{"RequestPasskey", noArguments, false, "Invalid arguments for RequestPasskey method"},
            InvalidCase{"RequestConfirmation", devicePath, false, "Invalid arguments for RequestPasskey method"},
            InvalidCase{"Authorize", deviceAndValue, false, "Invalid arguments for Authorize method"},
            InvalidCase{"Cancel", noArguments, true, "Invalid arguments for passkey Confirm method"},
            InvalidCase{"Release", noArguments, true, "Invalid arguments for Release method"}),
        testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<InvalidCase, bool>> &param) {
      return std::string(std::get<0>(param.param).member) + (std::get<1>(param.param) ? "_rejecting" : "");
    });

// ---- Messages that are not one of the six methods ------------------------

TEST_F(RequestHandlerTest, OtherMembersInterfacesAndSignalsAreLeftAlone) {
  setPasskey("1234");
  expectNothingDone(call("RequestPin", devicePath));
  expectNothingDone(call("requestpincode", devicePath));
  expectNothingDone(call("RequestPinCode", devicePath, "org.tarrim.Adapter"));
  expectNothingDone(call("Release", noArguments, "org.tarrim.Agent.Extra"));
  MessagePtr signal(dbus_message_new_signal("/org/tarrim/agent_1", kAgentInterface, "Release"));
  expectNothingDone(handle(signal.get(), noArguments));
  EXPECT_EQ(agent_terminated, 0);
}

// ---- No passkey ---------------------------------------------------------

TEST_F(RequestHandlerTest, WithoutPasskeyPinCodeAndPasskeyRequestsAreLeftAlone) {
  for (int reject : {0, 1}) {
    reject_all = reject;
    for (const char *member : {"RequestPinCode", "RequestPasskey"}) {
      SCOPED_TRACE(std::string(member) + (reject ? " rejecting" : ""));
      expectNothingDone(call(member, devicePath));
      expectNothingDone(call(member, deviceAsString));
    }
  }
  reject_all = 0;
  expectMethodReturn(call("RequestConfirmation", deviceAndValue));
}

// ---- Refusing everything ------------------------------------------------

TEST_F(RequestHandlerTest, RejectAllRefusesTheFourRequestsSilentlyButNotCancel) {
  setPasskey("1234");
  reject_all = 1;
  reply_delay = 1;
  for (auto [member, append] : {std::pair{"RequestPinCode", devicePath}, {"RequestPasskey", devicePath},
                                {"RequestConfirmation", deviceAndValue}, {"Authorize", deviceAndUuid}}) {
    SCOPED_TRACE(member);
    Exchange exchange = call(member, append);
    expectRejection(exchange);
    EXPECT_EQ(exchange.output.out, "");
    EXPECT_EQ(exchange.output.err, "");
  }
  EXPECT_TRUE(seams::sleeps.empty());
  Exchange cancel = call("Cancel", noArguments);  // never refused
  EXPECT_EQ(cancel.output.out, "Request canceled\n");
  expectMethodReturn(cancel);
}

// ---- Delayed answers ----------------------------------------------------

TEST_F(RequestHandlerTest, DelayPrintsWaitingLineForPinPasskeyAndConfirmationOnly) {
  setPasskey("1234");
  reply_delay = 1;
  const std::string waiting = "Waiting for 1 seconds\n";
  EXPECT_EQ(call("RequestPinCode", devicePath).output.out,
            "Pincode request for device " + kDevice + "\n" + waiting);
  EXPECT_EQ(call("RequestPasskey", devicePath).output.out,
            "Passkey request for device " + kDevice + "\n" + waiting);
  EXPECT_EQ(call("RequestConfirmation", deviceAndValue).output.out,
            "Confirmation request of 123456 for device " + kDevice + "\n" + waiting);
  EXPECT_EQ(call("Authorize", deviceAndUuid).output.out, "Authorizing request for " + kDevice + "\n");
  EXPECT_EQ(seams::sleeps, (std::vector<unsigned>{1, 1, 1}));
}

TEST_F(RequestHandlerTest, NegativeDelayAnswersAtOnceWithoutWaitingLine) {
  setPasskey("1234");
  reply_delay = -5;
  Exchange exchange = call("RequestPinCode", devicePath);
  EXPECT_EQ(exchange.output.out, "Pincode request for device " + kDevice + "\n");
  expectMethodReturn(exchange);
  EXPECT_EQ(answer(exchange), "s:1234");
  EXPECT_TRUE(seams::sleeps.empty());
}

// ---- Release after a stop signal, passkey not UTF-8 -----------------------

TEST_F(RequestHandlerTest, ReleaseAfterStopSignalIsSilentButEndsTheRun) {
  stop_requested = 1;
  Exchange exchange = call("Release", noArguments);
  EXPECT_EQ(exchange.output.err, "");
  expectMethodReturn(exchange);
  EXPECT_EQ(agent_terminated, 1);
}

TEST_F(RequestHandlerTest, PasskeyNotUtf8IsRefusedAsPinCodeButStillGivesANumber) {
  setPasskey("12\xff");
  Exchange pin = call("RequestPinCode", devicePath);
  expectRejection(pin);
  EXPECT_EQ(pin.output.out, "");
  EXPECT_EQ(pin.output.err, "Passkey is not valid UTF-8; PIN code request refused\n");
  Exchange number = call("RequestPasskey", devicePath);
  expectMethodReturn(number);
  EXPECT_EQ(answer(number), "u:12");
}

// ---- Replies that cannot be created --------------------------------------

struct NoMemoryCase {
  const char *member;
  Append append;
  bool rejecting;  // the error reply is the one that fails
  const char *out;
  std::string err;
};

class ReplyNotCreated : public RequestHandlerTest, public testing::WithParamInterface<NoMemoryCase> {};

TEST_P(ReplyNotCreated, ReportsAndAsksForMemory) {
  const NoMemoryCase &c = GetParam();
  setPasskey("1234");
  reject_all = c.rejecting;
  reply_delay = 1;
  seams::fail_reply_creation = true;
  Exchange exchange = call(c.member, c.append);
  EXPECT_EQ(exchange.result, DBUS_HANDLER_RESULT_NEED_MEMORY);
  EXPECT_EQ(exchange.output.out, c.out);
  EXPECT_EQ(exchange.output.err, c.err);
  EXPECT_TRUE(exchange.replies.empty());
  EXPECT_TRUE(seams::sleeps.empty());
  EXPECT_EQ(agent_terminated, std::string(c.member) == "Release" ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, ReplyNotCreated,
    testing::Values(NoMemoryCase{"RequestPinCode", devicePath, false, "", kNoReply},
                    NoMemoryCase{"RequestPasskey", devicePath, true, "", kNoReply},
                    NoMemoryCase{"RequestConfirmation", deviceAndValue, false, "", kNoReply},
                    NoMemoryCase{"Authorize", deviceAndUuid, true, "", kNoReply},
                    NoMemoryCase{"Cancel", noArguments, false, "Request canceled\n", kNoReply},
                    NoMemoryCase{"Release", noArguments, false, "",
                                 std::string("Agent has been released\n") + kNoReply}),
    byMember<NoMemoryCase>);

}  // namespace
