// Reference counting, status texts and the text streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>

#include <climits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/RefBase.h"
#include "ipc/Status.h"
#include "ipc/String8.h"
#include "ipc/TextOutput.h"

namespace {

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
    EXPECT_EQ(first->getStrongCount(), 1);
    ipc::sp<Counted> copy = first;
    ipc::sp<ipc::RefBase> base = first;
    EXPECT_EQ(first->getStrongCount(), 3);
    EXPECT_TRUE(copy == first);
    EXPECT_TRUE(base == first);
    ipc::sp<Counted> moved = std::move(copy);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(first->getStrongCount(), 3);
    first = nullptr;
    base.clear();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(moved->getStrongCount(), 1);
    ipc::sp<Counted>& alias = moved;
    moved = alias;  // self-assignment keeps the object
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(StrongPointerTest, ReassignmentReleasesTheOldObject) {
  int destroyed = 0;
  ipc::sp<Counted> pointer = ipc::make<Counted>(&destroyed);
  Counted* second = new Counted(&destroyed);
  pointer = second;
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(pointer == second);
  ipc::sp<Counted> other;
  other = std::move(pointer);
  EXPECT_FALSE(pointer);
  other = nullptr;
  EXPECT_EQ(destroyed, 2);
}

TEST(StrongPointerTest, CountingHoldsAcrossThreads) {
  int destroyed = 0;
  ipc::sp<Counted> shared = ipc::make<Counted>(&destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([shared] {
      for (int i = 0; i < 10000; ++i) ipc::sp<Counted> copy = shared;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(shared->getStrongCount(), 1);
  shared.clear();
  EXPECT_EQ(destroyed, 1);
}

TEST(StatusTest, EveryCodeHasADistinctNameAndAMeaning) {
  const std::vector<ipc::status_t> codes = {
      ipc::OK,          ipc::PERMISSION_DENIED, ipc::NAME_NOT_FOUND,      ipc::NO_MEMORY,
      ipc::ALREADY_EXISTS, ipc::BAD_VALUE,       ipc::TOO_LARGE,           ipc::DEAD_OBJECT,
      ipc::NOT_ENOUGH_DATA, ipc::BAD_PARCEL,     ipc::UNKNOWN_TRANSACTION, ipc::NO_SERVICE_MANAGER,
      ipc::TIMED_OUT,   ipc::UNKNOWN_ERROR};
  std::set<std::string> names;
  for (ipc::status_t code : codes) {
    EXPECT_TRUE(names.insert(ipc::statusName(code)).second) << code;
    EXPECT_GT(std::string(ipc::statusMeaning(code)).size(), 5u);
  }
  EXPECT_STREQ(ipc::statusName(ipc::DEAD_OBJECT), "DEAD_OBJECT");
  EXPECT_STREQ(ipc::statusName(12345), "UNKNOWN_ERROR");
}

TEST(TextOutputTest, FormatsEveryKindOfValue) {
  ipc::StringTextOutput text;
  ipc::String8 word("word");
  text << "n=" << 0u << " " << UINT_MAX << " " << -5 << " " << INT_MIN << " "
       << static_cast<const char*>(nullptr) << " " << word << ipc::endl;
  EXPECT_EQ(text.str(), "n=0 4294967295 -5 -2147483648 (null) word\n");
}

// A stream over a pipe: nothing reaches the descriptor before endl.
TEST(TextOutputTest, FdStreamWritesOnlyWhenALineEnds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    ipc::FdTextOutput out(fds[1]);
    out << "partial";
    char buffer[64];
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_LT(read(fds[0], buffer, sizeof buffer), 0);
    out << " line" << ipc::endl << "tail";
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "partial line\n");
  }
  char rest[16];
  ssize_t got = read(fds[0], rest, sizeof rest);  // the destructor flushed "tail"
  ASSERT_GT(got, 0);
  EXPECT_EQ(std::string(rest, static_cast<size_t>(got)), "tail");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
