// `service call` end to end. "echo" answers with the exact bytes of the
// data parcel it received, so the printed reply is the data parcel the tool
// built: each case states that parcel in full.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "parcel_bytes.h"
#include "service_platform.h"

namespace {

using servicetest::kUsageText;
using servicetest::printedResult;
using Bytes = servicetest::ParcelBytes;

class CallTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { platform = std::make_unique<servicetest::ServicePlatform>(); }
  static void TearDownTestSuite() { platform.reset(); }
  static std::unique_ptr<servicetest::ServicePlatform> platform;
};
std::unique_ptr<servicetest::ServicePlatform> CallTest::platform;

// Every data parcel to "echo" begins with its interface token.
Bytes toEcho() { return Bytes().str(u"demo.IEcho"); }

struct EchoCase {
  std::vector<std::string> arguments;  // after "call echo 7"
  Bytes sent;
  std::string err = "";  // an argument error: then status 10 and the usage text
};

class EchoTest : public CallTest, public testing::WithParamInterface<EchoCase> {};

TEST_P(EchoTest, SendsExactlyThisDataParcel) {
  const EchoCase& c = GetParam();
  std::vector<std::string> arguments{"call", "echo", "7"};
  arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
  const testsupport::RunResult result = platform->run(arguments);
  ASSERT_TRUE(result.status.exited);
  const bool failed = !c.err.empty();
  EXPECT_EQ(result.out, printedResult(c.sent.bytes) + (failed ? kUsageText : ""));
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(result.status.code, failed ? 10 : 0);
}

std::string categories(int count) {
  std::string list = "categories=";
  for (int i = 0; i < count; ++i) list += "c" + std::to_string(i) + ",";
  return list;
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, EchoTest,
    testing::Values(
        EchoCase{{}, toEcho()},
        EchoCase{{"i32", "-5", "i32", "12abc", "i32", "0x10", "i32", " +7"},
                 toEcho().i32(-5).i32(12).i32(0).i32(7)},
        EchoCase{{"i32", "4294967295", "i32", "-99999999999"},
                 toEcho().i32(INT32_MAX).i32(INT32_MIN)},
        EchoCase{{"s16", "hello", "s16", ""}, toEcho().str(u"hello").str(u"")},
        EchoCase{{"s16", "h\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                 toEcho().str(u"h\u00E9\u20AC\U0001F600")},
        EchoCase{{"s16", "a\xFF\xC3"}, toEcho().str(u"a\uFFFD\uFFFD")},
        EchoCase{{"s16", "-h", "i32", "-1"}, toEcho().str(u"-h").i32(-1)},
        EchoCase{{"null", "null"}, toEcho().nullBinder().nullBinder()},
        EchoCase{{"intent"}, toEcho().intent()},
        EchoCase{{"intent", "action="}, toEcho().intent()},
        EchoCase{{"intent", "action"}, toEcho().intent()},
        EchoCase{{"intent", "action=VIEW", "data=d", "type=t/p", "launchFlags=3", "component=c"},
                 toEcho().intent(u"VIEW", u"d", u"t/p", 3, u"c")},
        EchoCase{{"intent", "data=a=b", "=type=t"}, toEcho().intent(u"", u"a", u"t")},
        EchoCase{{"intent", "action=A", "action=B", "Action=C"}, toEcho().intent(u"B")},
        EchoCase{{"intent", "launchFlags=16"}, toEcho().intent(u"", u"", u"", 16)},
        EchoCase{{"intent", "launchFlags=0x10"}, toEcho().intent()},
        EchoCase{{"intent", "launchFlags=5", "launchFlags"}, toEcho().intent()},
        EchoCase{{"intent", categories(40), "action=A"}, toEcho().intent(u"A")},
        EchoCase{{"intent", "type=\xE2\x82"}, toEcho().intent(u"", u"", u"\uFFFD")},
        // The intent reads "i32" and "5" as keys that match nothing.
        EchoCase{{"intent", "action=A", "i32", "5"}, toEcho().intent(u"A")},
        EchoCase{{"i32", "1", "intent", "action=A"}, toEcho().i32(1).intent(u"A")},
        // Argument errors: the parcel goes out as built so far.
        EchoCase{{"intent", "action=A", ""}, toEcho().intent(u"A"), "service: unknown option \n"},
        EchoCase{{"intent", "==", "intent"}, toEcho().intent(), "service: unknown option ==\n"},
        EchoCase{{"i32", "1", "bogus", "i32", "2"}, toEcho().i32(1),
                 "service: unknown option bogus\n"},
        EchoCase{{"S16", "x"}, toEcho(), "service: unknown option S16\n"},
        EchoCase{{"s16", "x", "i32"}, toEcho().str(u"x"),
                 "service: no integer supplied for 'i32'\n"},
        EchoCase{{"null", "s16"}, toEcho().nullBinder(),
                 "service: no string supplied for 's16'\n"}));

TEST_F(CallTest, ArgumentErrorLineComesBeforeResultAndUsage) {
  const testsupport::RunResult result =
      platform->run({"call", "echo", "1", "i32", "1", "bogus"}, true);
  ASSERT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 10);
  EXPECT_EQ(result.out, "service: unknown option bogus\n" +
                            printedResult(toEcho().i32(1).bytes) + kUsageText);
}

// "calc" adds two int32 under code 1 and refuses every other code, so how
// CODE was read decides between the sum and an unknown-transaction failure.
class CalcCodeTest : public CallTest, public testing::WithParamInterface<const char*> {};

TEST_P(CalcCodeTest, CodeOneGivesTheSum) {
  const testsupport::RunResult result =
      platform->run({"call", "calc", GetParam(), "i32", "20", "i32", "22"});
  ASSERT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(result.out, printedResult(Bytes().i32(42).bytes));
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Codes, CalcCodeTest, testing::Values("1", "1abc", " +1", "0001"));

class CalcOtherCodeTest : public CalcCodeTest {};

// A failed transaction still prints its reply, and the status stays 0.
TEST_P(CalcOtherCodeTest, FailureIsPrintedAsTheResult) {
  const testsupport::RunResult result =
      platform->run({"call", "calc", GetParam(), "i32", "20", "i32", "22"});
  ASSERT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(result.out.rfind("Result: Parcel(error: ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("UNKNOWN_TRANSACTION"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.back(), '\n');
}

// 4294967297 saturates to 0x7FFFFFFF rather than wrapping round to 1.
INSTANTIATE_TEST_SUITE_P(Codes, CalcOtherCodeTest,
                         testing::Values("0x1", "abc", "-1", "2", "4294967297"));

}  // namespace
