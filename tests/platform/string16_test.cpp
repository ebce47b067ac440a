// UTF-8 to UTF-16 conversion: well-formed input of every length, and the
// U+FFFD substitution for each maximal invalid subpart.
#include <gtest/gtest.h>

#include <string>

#include "ipc/String16.h"
#include "ipc/String8.h"

namespace {

struct ConversionCase {
  const char* name;
  const char* utf8;
  std::u16string expected;
};

class String16ConversionTest : public testing::TestWithParam<ConversionCase> {};

// Compares the converted units with the expected ones, then reads one unit past size(): the
// conversion must leave a zero unit after the last unit, even for empty input.
TEST_P(String16ConversionTest, ConvertsToTheExpectedUnits) {
  ipc::String16 text(GetParam().utf8);
  EXPECT_EQ(std::u16string(text.data(), text.size()), GetParam().expected);
  EXPECT_EQ(text.size(), GetParam().expected.size());
  EXPECT_EQ(text.data()[text.size()], u'\0');
}

// Test names come from each case's name through the lambda, so names must be unique and usable as
// test names. For example, FourByteBecomesSurrogatePair maps one four-byte sequence to the two
// units 0xD83D 0xDE00.
INSTANTIATE_TEST_SUITE_P(
    WellFormed, String16ConversionTest,
    testing::Values(
        ConversionCase{"Empty", "", u""},
        ConversionCase{"Ascii", "echo 1~", u"echo 1~"},
        ConversionCase{"TwoByte", "\xc3\xa9\xdf\xbf", u"\u00e9\u07ff"},
        ConversionCase{"ThreeByte", "\xe2\x82\xac\xef\xbf\xbd\xe0\xa0\x80", u"\u20ac\ufffd\u0800"},
        ConversionCase{"FourByteBecomesSurrogatePair", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
        ConversionCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
        ConversionCase{"Mixed", "a\xc3\xa9\xe2\x82\xac\xf0\x90\x80\x80z", u"a\u00e9\u20ac\xd800\xdc00z"}),
    [](const testing::TestParamInfo<ConversionCase>& testCase) { return std::string(testCase.param.name); });

// Each maximal invalid subpart becomes one U+FFFD. In UnicodeExample, F1 80 80, E1 80 and C2 are
// each a cut-short prefix and give three replacements before 'b'; the lone 80 gives one; 80 BF
// after 'c' are two stray continuations and give two.
INSTANTIATE_TEST_SUITE_P(
    IllFormed, String16ConversionTest,
    testing::Values(
        ConversionCase{"StrayContinuation", "a\x80z", u"a\ufffdz"},
        ConversionCase{"TwoStrayContinuations", "\x80\xbf", u"\ufffd\ufffd"},
        ConversionCase{"InvalidLeadBytes", "\xc0\xc1\xf5\xff", u"\ufffd\ufffd\ufffd\ufffd"},
        // Overlong forms: the lead cannot start them, so every byte is its
        // own invalid subpart.
        ConversionCase{"OverlongSlash", "\xc0\xaf", u"\ufffd\ufffd"},
        ConversionCase{"OverlongThreeByte", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},
        ConversionCase{"OverlongFourByte", "\xf0\x80\x80\xaf", u"\ufffd\ufffd\ufffd\ufffd"},
        ConversionCase{"EncodedSurrogate", "\xed\xa0\x80x", u"\ufffd\ufffd\ufffdx"},
        ConversionCase{"AboveMaximum", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
        // A valid prefix cut short is one subpart: one U+FFFD, and the
        // byte that broke it starts over.
        ConversionCase{"TruncatedThreeByteBeforeAscii", "\xe2\x82z", u"\ufffdz"},
        ConversionCase{"TruncatedFourByteBeforeLead", "\xf0\x9f\x98\xc3\xa9", u"\ufffd\u00e9"},
        ConversionCase{"TruncatedTwoByteAtEnd", "ok\xc3", u"ok\ufffd"},
        ConversionCase{"TruncatedFourByteAtEnd", "\xf0\x9f\x98", u"\ufffd"},
        ConversionCase{"UnicodeExample", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
                       u"a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"}),
    [](const testing::TestParamInfo<ConversionCase>& testCase) { return std::string(testCase.param.name); });

// A null char pointer gives an empty string. The counted constructor keeps all three units,
// embedded zero included.
TEST(String16Test, NullAndCountedConstruction) {
  EXPECT_TRUE(ipc::String16(static_cast<const char*>(nullptr)).empty());
  const char16_t units[] = {u'a', u'\0', u'b'};
  ipc::String16 withNul(units, 3);
  EXPECT_EQ(withNul.size(), 3u);
  EXPECT_EQ(withNul[2], u'b');
  EXPECT_LT(ipc::String16("a"), ipc::String16("b"));
  // Ordering follows unit values, so 'Z' (0x5A) sorts before 'a' (0x61).
  EXPECT_LT(ipc::String16("Z"), ipc::String16("a"));
}

TEST(String8Test, AppendsTextAndCountedBytes) {
  ipc::String8 text;
  EXPECT_EQ(text.length(), 0u);
  EXPECT_EQ(text.append("demo"), ipc::OK);
  // Appending a null pointer with no count adds nothing and still returns OK.
  EXPECT_EQ(text.append(nullptr), ipc::OK);
  // The count limits the copy to 6 bytes, ".IEcho", so the '!' is dropped and the length becomes 4
  // + 6 = 10.
  EXPECT_EQ(text.append(".IEcho!", 6), ipc::OK);
  EXPECT_STREQ(text.c_str(), "demo.IEcho");
  EXPECT_EQ(text.size(), 10u);
  // A null pointer with a nonzero count is refused with BAD_VALUE.
  EXPECT_EQ(text.append(nullptr, 3), ipc::BAD_VALUE);
}

}  // namespace
