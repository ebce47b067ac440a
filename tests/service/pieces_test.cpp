// Unit tests of the pieces of `service`: the number rule for CODE, INT and
// launchFlags, narrowToString8, the intent key words, and the descriptor
// query, and which statuses of the manager mean there is none.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "call_command.h"
#include "decimal_number.h"
#include "descriptor_query.h"
#include "ipc/String16.h"
#include "manager_failure.h"
#include "utf8_narrowing.h"

namespace {

// atoi's reading, saturated at the ends of the signed 32-bit range.
TEST(SaturatingAtoi, ReadsLikeAtoiAndSaturates) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"42", 42},
               {"12abc", 12},
               {"0x10", 0},
               {"3 4", 3},
               {"", 0},
               {"abc", 0},
               {"-", 0},
               {"+-1", 0},
               {"- 1", 0},
               {nullptr, 0},
               {"\t\n\v\f\r 9", 9},
               {"+5", 5},
               {"  -16", -16},
               {"2147483647", INT32_MAX},
               {"2147483648", INT32_MAX},
               {"-2147483647", INT32_MIN + 1},
               {"-2147483648", INT32_MIN},
               {"-2147483649", INT32_MIN},
               {"4294967297", INT32_MAX},
               {"99999999999999999999999999999999", INT32_MAX},
               {"-99999999999999999999999999999999", INT32_MIN},
               {"00000000000000000000000000000012", 12}};
  for (const auto& c : cases) {
    EXPECT_EQ(service::saturatingAtoi(c.text), c.value) << (c.text ? c.text : "(null)");
  }
}

// ASCII byte for byte, zero units dropped, every other character as UTF-8,
// a broken surrogate as U+FFFD.
TEST(NarrowToString8, GivesTheExpectedBytes) {
  const struct {
    std::u16string units;
    std::string bytes;
  } cases[] = {{u"", ""},
               {u"demo.IEcho", "demo.IEcho"},
               {{0x01, 0x7F}, "\x01\x7F"},
               {{u'a', 0, u'b', 0}, "ab"},
               {{0x80, 0x7FF}, "\xC2\x80\xDF\xBF"},
               {{0x800, 0x20AC, 0xFFFF}, "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF"},
               {{0xD83D, 0xDE00, 0xDBFF, 0xDFFF}, "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
               {{u'x', 0xD800}, "x\xEF\xBF\xBD"},
               {{0xD800, u'A', 0xDC00},
                "\xEF\xBF\xBD"
                "A\xEF\xBF\xBD"},
               {{0xDE00, 0xD83D}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
               {{0xD800, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const ipc::String16 units(cases[i].units.data(), cases[i].units.size());
    const ipc::String8 narrowed = service::narrowToString8(units);
    EXPECT_EQ(std::string(narrowed.c_str(), narrowed.size()), cases[i].bytes) << "case " << i;
  }
}

// A word splits at "=" as strtok does: leading "=" skipped, the key is the
// first run, the value the second, the rest dropped.
TEST(SplitKeyWord, SplitsAtEqualsSigns) {
  using Text = std::optional<std::string>;
  const struct {
    const char* word;
    Text key, value;
  } cases[] = {{"action=VIEW", "action", "VIEW"},
               {"action=", "action", {}},
               {"action", "action", {}},
               {"data=a=b", "data", "a"},
               {"=type=t", "type", "t"},
               {"==k===v==w", "k", "v"},
               {"k= v", "k", " v"},
               {"", {}, {}},
               {"===", {}, {}}};
  for (const auto& c : cases) {
    const service::KeyWord split = service::splitKeyWord(c.word);
    EXPECT_EQ(split.key, c.key) << c.word;
    EXPECT_EQ(split.value, c.value) << c.word;
  }
}

TEST(ReadIntentKeyWords, StopsAtTheFirstWordWithoutAKeyAndLeavesIt) {
  std::vector<std::string> storage{"action=A", "i32", "launchFlags=9", "", "type=T"};
  std::vector<char*> words;
  words.reserve(storage.size());
  for (std::string& word : storage) words.push_back(word.data());
  service::RunState run;
  run.wordCount = static_cast<int>(words.size());
  run.words = words.data();
  const service::IntentRecord intent = service::readIntentKeyWords(run);
  EXPECT_EQ(run.cursor, 3);
  EXPECT_EQ(intent.action, "A");
  EXPECT_EQ(intent.launchFlags, 9);
  EXPECT_FALSE(intent.type.has_value());
  EXPECT_FALSE(run.usageRequested);
}

// At most fifteen names of one list are held; a later list replaces it.
TEST(IntentCategories, HoldsAtMostFifteenNamesOfOneList) {
  std::string list = "categories=,a,,b";
  for (int i = 0; i < 40; ++i) list += ",n" + std::to_string(i);
  service::IntentRecord intent;
  service::applyKeyWord(intent, service::splitKeyWord(list.c_str()));
  ASSERT_EQ(intent.categoryCount, service::kMaxCategories);
  EXPECT_EQ(intent.categories[1], "b");
  EXPECT_EQ(intent.categories[14], "n12");
  service::applyKeyWord(intent, service::splitKeyWord("categories=c"));
  ASSERT_EQ(intent.categoryCount, 1u);
  EXPECT_EQ(intent.categories[0], "c");
  service::applyKeyWord(intent, service::splitKeyWord("==="));  // no key: nothing changes
  EXPECT_EQ(intent.categoryCount, 1u);
  service::applyKeyWord(intent, service::splitKeyWord("categories"));
  EXPECT_EQ(intent.categoryCount, 0u);
}

// An object whose descriptor query ends with `status`; it writes "demo.IEcho"
// into the reply either way.
class QueriedObject : public ipc::IBinder {
 public:
  explicit QueriedObject(ipc::status_t status) : status_(status) {}
  ipc::status_t sendTransaction(uint32_t code, const ipc::Parcel&, ipc::Parcel* reply, uint32_t) override {
    ++queries_;
    EXPECT_EQ(code, service::DESCRIPTOR_QUERY_CODE);
    reply->writeString16(ipc::String16("demo.IEcho"));
    return status_;
  }
  bool isRemote() const override { return true; }
  int queries() const { return queries_; }

 private:
  ipc::status_t status_;
  int queries_ = 0;
};

// A failed query gives no descriptor, whatever its reply holds; no object, no query.
TEST(QueryDescriptor, GivesTheDescriptorOnlyFromASuccessfulQuery) {
  const ipc::sp<QueriedObject> answering(new QueriedObject(ipc::OK));
  const ipc::sp<QueriedObject> failing(new QueriedObject(ipc::DEAD_OBJECT));
  EXPECT_EQ(service::narrowToString8(service::queryDescriptor(answering)).c_str(), std::string("demo.IEcho"));
  EXPECT_TRUE(service::queryDescriptor(failing).empty());
  EXPECT_TRUE(service::queryDescriptor(ipc::sp<ipc::IBinder>()).empty());
  EXPECT_EQ(answering->queries() + failing->queries(), 2);
}

// Only a found or a not-found answers a lookup; every other status, a
// refusal included, means the manager could not be used.
TEST(ManagerFailure, OnlyAnAnswerMeansAManager) {
  const struct {
    ipc::status_t status;
    bool failure;
  } cases[] = {{ipc::NO_SERVICE_MANAGER, true},
               {ipc::TIMED_OUT, true},
               {ipc::DEAD_OBJECT, true},
               {ipc::BAD_PARCEL, true},
               {ipc::TOO_LARGE, true},
               {ipc::statusFromErrno(ECONNRESET), true},
               {ipc::statusFromErrno(ENOENT), true},
               {ipc::OK, false},
               {ipc::NAME_NOT_FOUND, false},
               {ipc::LIMIT_EXCEEDED, true},
               {ipc::PERMISSION_DENIED, true},
               {ipc::UNKNOWN_ERROR, true}};
  for (const auto& c : cases) EXPECT_EQ(service::isManagerFailure(c.status), c.failure) << ipc::statusName(c.status);
}

}  // namespace
