// The intent key words: how a word splits into key and value, where an
// intent stops reading, and the category lists.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "call_command.h"

namespace {

using Split = std::tuple<const char*, std::optional<std::string>, std::optional<std::string>>;

class SplitKeyWordTest : public testing::TestWithParam<Split> {};

TEST_P(SplitKeyWordTest, SplitsAtEqualsSignsLikeStrtok) {
  const auto& [word, key, value] = GetParam();
  const service::KeyWord split = service::splitKeyWord(word);
  EXPECT_EQ(split.key, key) << word;
  EXPECT_EQ(split.value, value) << word;
}

INSTANTIATE_TEST_SUITE_P(
    Words, SplitKeyWordTest,
    testing::Values(Split{"action=VIEW", "action", "VIEW"}, Split{"action=", "action", {}},
                    Split{"action", "action", {}}, Split{"data=a=b", "data", "a"},
                    Split{"=type=t", "type", "t"}, Split{"==k===v==w", "k", "v"},
                    Split{"k= v", "k", " v"}, Split{"", {}, {}}, Split{"===", {}, {}}));

// A run state over a word list of the test's own, mutable as argv is.
struct Words {
  explicit Words(std::vector<std::string> list) : storage(std::move(list)) {
    for (std::string& word : storage) pointers.push_back(word.data());
    run.wordCount = static_cast<int>(storage.size());
    run.words = pointers.data();
  }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
  service::RunState run;
};

TEST(ReadIntentKeyWords, StopsAtTheFirstWordWithoutAKeyAndLeavesIt) {
  Words words({"action=A", "i32", "launchFlags=9", "", "type=T"});
  const service::IntentRecord intent = service::readIntentKeyWords(words.run);
  EXPECT_EQ(words.run.cursor, 3);
  EXPECT_EQ(intent.action, "A");
  EXPECT_EQ(intent.launchFlags, 9);
  EXPECT_FALSE(intent.type.has_value());
  EXPECT_FALSE(words.run.usageRequested);
}

TEST(IntentCategories, HoldsAtMostFifteenNamesOfOneListAndCarriesNone) {
  std::string list = "categories=,a,,b";
  for (int i = 0; i < 40; ++i) list += ",n" + std::to_string(i);
  service::IntentRecord intent;
  service::applyKeyWord(intent, service::splitKeyWord(list.c_str()));
  ASSERT_EQ(intent.categoryCount, service::kMaxCategories);
  EXPECT_EQ(intent.categories[0], "a");
  EXPECT_EQ(intent.categories[1], "b");
  EXPECT_EQ(intent.categories[14], "n12");
  // A later list replaces the earlier one; a key without a value empties it.
  service::applyKeyWord(intent, service::splitKeyWord("categories=c"));
  ASSERT_EQ(intent.categoryCount, 1u);
  EXPECT_EQ(intent.categories[0], "c");
  service::applyKeyWord(intent, service::splitKeyWord("categories"));
  EXPECT_EQ(intent.categoryCount, 0u);
}

}  // namespace
