// The support types: UTF-8 to UTF-16 conversion (well-formed input of every
// length, and one U+FFFD per maximal invalid subpart), reference counting
// the text streams and the reply timeout a process sets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "ipc/RefBase.h"
#include "ipc/ReplyTimeout.h"
#include "ipc/String16.h"
#include "ipc/String8.h"
#include "ipc/TextOutput.h"

namespace {

TEST(String16Test, ConvertsUtf8ToTheExpectedUnits) {
  const struct {
    const char* name;
    const char* utf8;
    std::u16string expected;
  } cases[] = {
      {"empty", "", u""},
      {"ASCII", "echo 1~", u"echo 1~"},
      {"two bytes", "\xc3\xa9\xdf\xbf", u"\u00e9\u07ff"},
      {"three bytes", "\xe2\x82\xac\xef\xbf\xbd\xe0\xa0\x80", u"\u20ac\ufffd\u0800"},
      {"four bytes become a surrogate pair", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"highest code point", "\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
      {"invalid lead bytes", "\xc0\xc1\xf5\xff", u"\ufffd\ufffd\ufffd\ufffd"},
      // Overlong forms: the lead cannot start them, so every byte is its own
      // invalid subpart.
      {"overlong slash", "\xc0\xaf", u"\ufffd\ufffd"},
      {"overlong three bytes", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},
      {"overlong four bytes", "\xf0\x80\x80\xaf", u"\ufffd\ufffd\ufffd\ufffd"},
      {"encoded surrogate", "\xed\xa0\x80x", u"\ufffd\ufffd\ufffdx"},
      {"above the maximum", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
      // A valid prefix cut short is one subpart, and the byte that broke it
      // starts over; at the end, nothing is read past the terminator.
      {"truncated before ASCII", "\xe2\x82z", u"\ufffdz"},
      {"truncated before a lead", "\xf0\x9f\x98\xc3\xa9", u"\ufffd\u00e9"},
      {"truncated two bytes at the end", "ok\xc3", u"ok\ufffd"},
      {"truncated four bytes at the end", "\xf0\x9f\x98", u"\ufffd"},
      {"Unicode's example", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       u"a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
  };
  for (const auto& conversion : cases) {
    SCOPED_TRACE(conversion.name);
    // A copy on the heap of exactly the string's size, so that a read past
    // the terminator is caught by the address sanitizer.
    std::vector<char> input(conversion.utf8, conversion.utf8 + std::char_traits<char>::length(conversion.utf8) + 1);
    ipc::String16 text(input.data());
    EXPECT_EQ(std::u16string(text.data(), text.size()), conversion.expected);
  }
  EXPECT_TRUE(ipc::String16(static_cast<const char*>(nullptr)).empty());
  EXPECT_LT(ipc::String16("Z"), ipc::String16("a"));  // ordered by unit values
}

class Counted : public ipc::RefBase {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(StrongPointerTest, ReleasesWhenTheLastReferenceGoes) {
  int destroyed = 0;
  {
    ipc::sp<Counted> first = ipc::make<Counted>(&destroyed);
    ipc::sp<Counted> copy = first;
    ipc::sp<ipc::RefBase> base = first;
    EXPECT_TRUE(base == first);
    ipc::sp<Counted> moved = std::move(copy);
    EXPECT_EQ(copy, nullptr);  // NOLINT(bugprone-use-after-move): a moved-from sp is null by contract
    EXPECT_EQ(first->getStrongCount(), 3);
    first = nullptr;
    base.clear();
    ipc::sp<Counted>& alias = moved;
    moved = alias;  // self-assignment keeps the object
    EXPECT_EQ(moved->getStrongCount(), 1);
    EXPECT_EQ(destroyed, 0);
    moved = ipc::sp<Counted>(new Counted(&destroyed));  // reassignment releases the old object
    EXPECT_EQ(destroyed, 1);
    // Copies made and dropped by several threads at once.
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([moved] {
        for (int i = 0; i < 200000; ++i) {
          // The copy is the point: its count goes up and down.
          const ipc::sp<Counted> local = moved;  // NOLINT(performance-unnecessary-copy-initialization)
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(moved->getStrongCount(), 1);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(TextOutputTest, FormatsEveryKindOfValue) {
  ipc::String8 word;
  EXPECT_EQ(word.append("wo"), ipc::OK);
  EXPECT_EQ(word.append(nullptr), ipc::OK) << "a null string is an empty one";
  EXPECT_EQ(word.append("rd!", 2), ipc::OK);
  EXPECT_EQ(word.append(nullptr, 3), ipc::BAD_VALUE);
  ipc::StringTextOutput text;
  text << "n=" << 0u << " " << UINT_MAX << " " << -5 << " " << INT_MIN << " " << static_cast<const char*>(nullptr)
       << " " << word << ipc::endl;
  EXPECT_EQ(text.str(), "n=0 4294967295 -5 -2147483648 (null) word\n");
}

// A stream over a pipe: nothing reaches the descriptor before endl.
TEST(TextOutputTest, FdStreamWritesWhenALineEndsOrItCloses) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  auto written = [&] {
    char buffer[64];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    return got < 0 ? std::string("<nothing>") : std::string(buffer, static_cast<size_t>(got));
  };
  {
    ipc::FdTextOutput out(fds[1]);
    out << "partial";
    EXPECT_EQ(written(), "<nothing>");
    out << " line" << ipc::endl << "tail";
    EXPECT_EQ(written(), "partial line\n");
  }
  EXPECT_EQ(written(), "tail");
  close(fds[0]);
  close(fds[1]);
}

// The variable is taken only as a plain number of milliseconds within
// range, at the limit included and one past it not.
TEST(ReplyTimeoutTest, TakesTheVariableOnlyWithinRange) {
  const struct {
    const char* value;
    long long expected;
  } cases[] = {
      {nullptr, 10000},
      {"", 10000},
      {"250", 250},
      {"1", 1},
      {"0", 10000},
      {"600000", 600000},
      {"600001", 10000},
      {"-5", 10000},
      {"25ms", 10000},
      {" 25", 10000},
      {"99999999999999999999", 10000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(ipc::replyTimeoutFrom(c.value).count(), c.expected);
  }
}

}  // namespace
