// The number rule for CODE, INT and launchFlags: atoi's reading, saturated
// at the ends of the signed 32-bit range.
#include "decimal_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace {

using Reading = std::pair<const char*, int32_t>;

// Each parameter pairs an input string with the int32 that saturatingAtoi must return for it.
class SaturatingAtoiTest : public testing::TestWithParam<Reading> {};

TEST_P(SaturatingAtoiTest, ReadsLikeAtoiAndSaturates) {
  EXPECT_EQ(service::saturatingAtoi(GetParam().first), GetParam().second);
}

// Leading whitespace and one sign are skipped, and reading stops at the first non-digit, so "0x10"
// gives 0 and "12abc" gives 12. Null and empty input give 0. Out-of-range values clamp to
// INT32_MAX or INT32_MIN instead of wrapping: "4294967297" gives INT32_MAX, not 1. Long runs of
// leading zeros do not count as overflow.
INSTANTIATE_TEST_SUITE_P(
    Readings, SaturatingAtoiTest,
    testing::Values(
        Reading{"42", 42}, Reading{"007", 7}, Reading{"12abc", 12}, Reading{"0x10", 0},
        Reading{"3 4", 3}, Reading{"", 0}, Reading{"abc", 0}, Reading{"-", 0}, Reading{"+-1", 0},
        Reading{"- 1", 0}, Reading{nullptr, 0}, Reading{"\t\n\v\f\r 9", 9}, Reading{"+5", 5},
        Reading{"  -16", -16}, Reading{"2147483647", INT32_MAX}, Reading{"-2147483648", INT32_MIN},
        Reading{"-2147483647", INT32_MIN + 1}, Reading{"2147483648", INT32_MAX},
        Reading{"4294967297", INT32_MAX}, Reading{"-2147483649", INT32_MIN},
        Reading{"21474836470", INT32_MAX},
        Reading{"99999999999999999999999999999999", INT32_MAX},
        Reading{"-99999999999999999999999999999999", INT32_MIN},
        Reading{"00000000000000000000000000000012", 12}));

}  // namespace
