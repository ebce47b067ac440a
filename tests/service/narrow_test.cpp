// narrowToString8: ASCII kept byte for byte, zero units dropped, every other
// character as UTF-8, a broken surrogate as U+FFFD.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ipc/String16.h"
#include "service_common.h"

namespace {

using Narrowing = std::pair<std::u16string, std::string>;

// Each parameter pairs UTF-16 units with the exact bytes narrowToString8 must give for them.
class NarrowToString8Test : public testing::TestWithParam<Narrowing> {};

TEST_P(NarrowToString8Test, GivesTheExpectedBytes) {
  const std::u16string& units = GetParam().first;
  // The String16 gets an explicit length, so zero units inside the text reach narrowToString8
  // instead of ending it.
  EXPECT_STREQ(service::narrowToString8(ipc::String16(units.data(), units.size())).c_str(),
               GetParam().second.c_str());
}

// A high surrogate followed by a low one gives one four-byte character; a surrogate without its
// partner gives U+FFFD and the next unit is read afresh, so {0xD800, 0xD83D, 0xDE00} still ends
// with the pair's character.
INSTANTIATE_TEST_SUITE_P(
    Units, NarrowToString8Test,
    testing::Values(
        Narrowing{u"", ""}, Narrowing{u"demo.IEcho", "demo.IEcho"},
        Narrowing{{0x01, 0x7F}, "\x01\x7F"}, Narrowing{{u'a', 0, u'b', 0}, "ab"},
        Narrowing{{0x80, 0x7FF}, "\xC2\x80\xDF\xBF"},
        Narrowing{{0x800, 0x20AC, 0xFFFF}, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
        Narrowing{{0xD83D, 0xDE00, 0xDBFF, 0xDFFF}, "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
        Narrowing{{u'x', 0xD800}, "x\xEF\xBF\xBD"},
        Narrowing{{0xD800, u'A', 0xDC00}, "\xEF\xBF\xBD" "A\xEF\xBF\xBD"},
        Narrowing{{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        Narrowing{{0xD800, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"}));

}  // namespace
