// The passkey text read as a 32-bit number, as RequestPasskey sends it.
#include <gtest/gtest.h>

#include "passkey_number.h"

namespace {

// One input text and the 32-bit value passkey_to_number must give for it.
struct NumberCase {
  const char *text;
  uint32_t expected;
};

class PasskeyNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(PasskeyNumber, FollowsThe32BitStrtoulRules) {
  // Streaming the text names the failing case in the message.
  EXPECT_EQ(passkey_to_number(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Leading white space and one sign are accepted, and digits end at the first other character. A
// minus negates modulo 2^32, so "-1" gives 4294967295 and "-4294967295" gives 1. Any magnitude
// above 32 bits saturates at 4294967295, even one above 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Texts, PasskeyNumber,
    testing::Values(NumberCase{"123", 123u}, NumberCase{"000123", 123u}, NumberCase{"123abc", 123u},
                    NumberCase{"12 34", 12u}, NumberCase{"abc", 0u}, NumberCase{"", 0u},
                    NumberCase{"+", 0u}, NumberCase{"-", 0u}, NumberCase{"+-5", 0u}, NumberCase{"- 5", 0u},
                    NumberCase{" +7", 7u}, NumberCase{"\t\n\v\f\r 9", 9u}, NumberCase{"-0", 0u},
                    NumberCase{"-1", 4294967295u}, NumberCase{"-4294967295", 1u},
                    NumberCase{"4294967295", 4294967295u}, NumberCase{"4294967296", 4294967295u},
                    NumberCase{"-4294967296", 4294967295u},
                    NumberCase{"99999999999999999999", 4294967295u},
                    // 2^64 + 1: a 64-bit conversion cast to 32 bits would give 1.
                    NumberCase{"18446744073709551617", 4294967295u},
                    NumberCase{"-18446744073709551615", 4294967295u},
                    NumberCase{"0000000000000000000000000000042", 42u}));

}  // namespace
