// Step texts of the simulator's script: what each becomes, and that
// anything libdbus would abort on is refused while parsing.
#include "script_step.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>

#include "message_text.h"

namespace simulator {
namespace {

// Every agent-method step takes this device path as its first argument, which is why " /dev/x"
// leads most of the expected argument traces.
const std::string kDevice = "/dev/x";

struct ValidCase {
  const char* text;
  StepKind kind;
  const char* interface;
  const char* member;
  // Each traced value is preceded by one space, and a step without arguments traces as the empty
  // string.
  const char* arguments;  // as traced
  bool awaitReply;
  // This is nonzero only for pause= steps.
  int pause;
};

// With this overload, gtest names each parameter by its step text in failure output instead of
// dumping raw bytes.
void PrintTo(const ValidCase& testCase, std::ostream* stream) { *stream << testCase.text; }

class ValidStep : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ValidStep, BecomesTheMessageItNames) {
  Step step;
  std::string problem;
  // ASSERT ends the case when parsing fails, so the fields of an unfilled Step are never compared,
  // and problem is shown as the reason.
  ASSERT_TRUE(parseStep(GetParam().text, kDevice, step, problem)) << problem;
  EXPECT_EQ(step.kind, GetParam().kind);
  EXPECT_EQ(step.interface, GetParam().interface);
  EXPECT_EQ(step.member, GetParam().member);
  EXPECT_EQ(describeArguments(step.arguments), GetParam().arguments);
  EXPECT_EQ(step.awaitReply, GetParam().awaitReply);
  EXPECT_EQ(step.pauseMilliseconds, GetParam().pause);
}

constexpr const char* kAgent = "org.tarrim.Agent";

// RequestConfirmation without a value traces 123456, and =4294967295 shows the largest 32-bit
// unsigned value being accepted. The nowait: prefix clears awaitReply. Pause and leave steps keep
// awaitReply true and leave interface and member empty.
INSTANTIATE_TEST_SUITE_P(
    Simulator, ValidStep,
    ::testing::Values(
        ValidCase{"RequestPinCode", StepKind::Call, kAgent, "RequestPinCode", " /dev/x", true, 0},
        ValidCase{"nowait:RequestPasskey", StepKind::Call, kAgent, "RequestPasskey", " /dev/x",
                  false, 0},
        ValidCase{"RequestConfirmation", StepKind::Call, kAgent, "RequestConfirmation",
                  " /dev/x 123456", true, 0},
        ValidCase{"RequestConfirmation=4294967295", StepKind::Call, kAgent, "RequestConfirmation",
                  " /dev/x 4294967295", true, 0},
        ValidCase{"Authorize=abc", StepKind::Call, kAgent, "Authorize", " /dev/x \"abc\"", true, 0},
        ValidCase{"Release", StepKind::Call, kAgent, "Release", "", true, 0},
        ValidCase{"call=Frob", StepKind::Call, kAgent, "Frob", "", true, 0},
        ValidCase{"call=a.b.C,s:,o:/p,u:7,i:-7,b:true", StepKind::Call, "a.b", "C",
                  " \"\" /p 7 -7 true", true, 0},
        ValidCase{"signal=org.freedesktop.DBus.NameOwnerChanged,s:x,s:a:b", StepKind::Signal,
                  "org.freedesktop.DBus", "NameOwnerChanged", " \"x\" \"a:b\"", true, 0},
        ValidCase{"pause=250", StepKind::Pause, "", "", "", true, 250},
        ValidCase{"leave", StepKind::Leave, "", "", "", true, 0}));

class InvalidStep : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidStep, IsRefusedWithAReason) {
  Step step;
  std::string problem;
  EXPECT_FALSE(parseStep(GetParam(), kDevice, step, problem));
  // A refusal must always give a non-empty reason.
  EXPECT_NE(problem, "");
}

// These are boundaries against the valid cases: 4294967296 is one past the accepted 4294967295,
// i:2147483648 is one past the 32-bit signed maximum, and "\xff" and "\xc3" are not valid UTF-8.
// "nowait:" is refused on steps that send no message.
INSTANTIATE_TEST_SUITE_P(Simulator, InvalidStep,
                         ::testing::Values("Hello", "RequestPinCode=1", "RequestConfirmation=-1",
                                           "RequestConfirmation=4294967296",
                                           "RequestConfirmation=12x", "Authorize=\xff", "pause",
                                           "pause=-5", "leave=now", "nowait:leave",
                                           "nowait:pause=5", "call=", "call=1bad", "call=a..b.C",
                                           "signal=NoInterface", "call=X,o:/a/", "call=X,o:rel",
                                           "call=X,s:\xc3", "call=X,u:-1", "call=X,i:2147483648",
                                           "call=X,b:yes", "call=X,q:1", "call=X,s"));

}  // namespace
}  // namespace simulator
