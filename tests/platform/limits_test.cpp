// The bookkeeping behind the serving loop's limits, each at its limit and
// one past it: per-user and total connections and buffered bytes, the log
// rate, the manager's command line that changes them, and the status names
// that carry a system error's cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FrameChannel.h"
#include "LogRateLimiter.h"
#include "ManagerOptions.h"
#include "UnixSocket.h"
#include "UserAccounts.h"
#include "ipc/Status.h"

namespace {

using ipc::wire::LogRateLimiter;
using ipc::wire::ServingLimits;
using ipc::wire::UserAccounts;
using ipc::wire::UserCharge;

// The charge of a connection `accounts` admit (a failure if they refuse).
UserCharge admitted(UserAccounts& accounts, uid_t uid) {
  std::optional<UserCharge> charge = accounts.admit(uid);
  EXPECT_TRUE(charge.has_value()) << "uid " << uid << " refused";
  return charge.has_value() ? std::move(*charge) : UserCharge();
}

TEST(UserAccountsTest, ConnectionsAndBytesStopAtTheirLimits) {
  ServingLimits limits;
  limits.connectionsPerUser = 2;
  limits.connections = 3;
  limits.bufferBytesPerUser = 100;
  limits.bufferBytes = 150;
  UserAccounts accounts(limits);
  UserCharge first = admitted(accounts, 1000);
  UserCharge second = admitted(accounts, 1000);  // at the per-user limit
  EXPECT_FALSE(accounts.admit(1000));            // one past it
  UserCharge other = admitted(accounts, 1001);   // at the total limit
  EXPECT_FALSE(accounts.admit(1002));            // one past it, for a user with none
  second = UserCharge();                         // a connection goes, and gives back its place
  UserCharge third = admitted(accounts, 1002);
  EXPECT_EQ(accounts.connections(), 3u);

  EXPECT_FALSE(first.hold(99));
  EXPECT_TRUE(accounts.mayBuffer(1000));  // one byte below the budget
  EXPECT_FALSE(first.hold(100));
  EXPECT_FALSE(accounts.mayBuffer(1000));  // at it: no more reading
  EXPECT_FALSE(first.withinBudget());
  EXPECT_TRUE(accounts.mayBuffer(1001));
  EXPECT_FALSE(other.hold(50));
  EXPECT_FALSE(accounts.mayBuffer(1002)) << "all users together at their budget";
  EXPECT_TRUE(first.hold(40)) << "it shrank";
  EXPECT_TRUE(accounts.mayBuffer(1000));
  EXPECT_TRUE(UserCharge().withinBudget()) << "a privileged peer's charge counts against no budget";
  other = std::move(third);  // a connection goes with its bytes
  EXPECT_EQ(accounts.bufferedBytes(1001), 0u);
  EXPECT_EQ(accounts.bufferedBytes(), 40u);
  first = UserCharge();
  other = UserCharge();
  EXPECT_EQ(accounts.bufferedBytes(), 0u);
  EXPECT_EQ(accounts.connections(), 0u);
}

// Accounts that go while a connection or a byte is still charged to them
// say so and abort (the test build checks its teardown).
TEST(UserAccountsDeathTest, TeardownWithAChargeOutstandingAborts) {
  const auto outliving = [](size_t bytes) {
    ServingLimits limits;
    auto accounts = std::make_unique<UserAccounts>(limits);
    auto leaked = std::make_unique<UserCharge>(admitted(*accounts, 1000));
    (void)leaked->hold(bytes);
    accounts.reset();
    (void)leaked.release();  // never given back: the accounts must have noticed
  };
  EXPECT_DEATH(outliving(0), "1 connections and 0 bytes still charged");
  EXPECT_DEATH(outliving(7), "1 connections and 7 bytes still charged");
}

TEST(LogRateLimiterTest, LinesPastTheRateAreSummarisedOncePerWindow) {
  LogRateLimiter limiter;
  const auto start = LogRateLimiter::Clock::now();
  for (size_t i = 0; i < LogRateLimiter::kLinesPerWindow; ++i) ASSERT_TRUE(limiter.allow(65534, start));
  EXPECT_FALSE(limiter.allow(65534, start));  // one past the rate
  EXPECT_FALSE(limiter.allow(65534, start));
  EXPECT_TRUE(limiter.allow(0, start)) << "another user has a rate of its own";
  EXPECT_EQ(limiter.nextReport(), std::make_optional(start + LogRateLimiter::kWindow));

  std::vector<std::pair<uid_t, size_t>> summaries;
  auto collect = [&](uid_t uid, size_t lines) { summaries.emplace_back(uid, lines); };
  limiter.closeWindows(start + LogRateLimiter::kWindow - std::chrono::milliseconds(1), collect);
  EXPECT_TRUE(summaries.empty()) << "the window is not over yet";
  // A line due just after the window, before its summary went out, is
  // counted in it rather than wiping the count.
  EXPECT_FALSE(limiter.allow(65534, start + LogRateLimiter::kWindow));
  limiter.closeWindows(start + LogRateLimiter::kWindow, collect);
  EXPECT_EQ(summaries, (std::vector<std::pair<uid_t, size_t>>{{65534, 3}}));
  EXPECT_FALSE(limiter.nextReport().has_value());
  EXPECT_TRUE(limiter.allow(65534, start + LogRateLimiter::kWindow)) << "a new window";
}

TEST(ManagerOptionsTest, NumbersAreReadStrictlyWithinTheirRange) {
  const struct {
    std::vector<const char*> arguments;
    bool accepted;
  } cases[] = {
      {{}, true},
      {{"--verbose", "--max-connections-per-user", "7", "--frame-timeout", "250"}, true},
      {{"--max-connections", "1048576"}, true},   // at the maximum
      {{"--max-connections", "1048577"}, false},  // one past it
      {{"--max-buffer", "1099511627776"}, true},  // 1 TiB, the maximum
      {{"--max-buffer", "1099511627777"}, false},
      {{"--max-buffer-per-user", "99999999999999999999999"}, false},  // would wrap
      {{"--frame-timeout", "86400000"}, true},
      {{"--frame-timeout", "86400001"}, false},
      {{"--max-connections", "0"}, false},
      {{"--max-connections", "1"}, true},
      {{"--max-connections", "-1"}, false},
      {{"--max-connections", "+5"}, false},
      {{"--max-connections", " 5"}, false},
      {{"--max-connections", "5x"}, false},
      {{"--max-connections", "0x10"}, false},
      {{"--max-connections", ""}, false},
      {{"--max-connections"}, false},
      {{"--max-connections=5"}, false},
      {{"--quiet"}, false},
  };
  for (const auto& options : cases) {
    SCOPED_TRACE(testing::PrintToString(options.arguments));
    std::vector<char*> argv{const_cast<char*>("service-manager")};
    for (const char* argument : options.arguments) argv.push_back(const_cast<char*>(argument));
    ipcmanager::ManagerOptions parsed;
    std::string error;
    EXPECT_EQ(ipcmanager::parseManagerOptions(static_cast<int>(argv.size()), argv.data(), &parsed, &error),
              options.accepted)
        << error;
    EXPECT_EQ(error.empty(), options.accepted);
  }
  ipcmanager::ManagerOptions parsed;
  std::string error;
  char* argv[] = {const_cast<char*>("service-manager"), const_cast<char*>("--max-buffer-per-user"),
                  const_cast<char*>("4096"), const_cast<char*>("--frame-timeout"), const_cast<char*>("250")};
  ASSERT_TRUE(ipcmanager::parseManagerOptions(5, argv, &parsed, &error));
  EXPECT_EQ(parsed.limits.bufferBytesPerUser, 4096u);
  EXPECT_EQ(parsed.limits.frameTimeout.count(), 250);
  EXPECT_EQ(parsed.limits.connectionsPerUser, ServingLimits().connectionsPerUser) << "defaults stay";
}

// A system error keeps its errno's name and the system's text, also where
// a named status shares the errno's number; a message shows it that way.
TEST(StatusTest, SystemErrorsKeepTheirNameAndMeaning) {
  const struct {
    ipc::status_t status;
    const char* name;
    const char* meaning;
  } cases[] = {
      {ipc::DEAD_OBJECT, "DEAD_OBJECT", "the object's host has gone"},
      {ipc::LIMIT_EXCEEDED, "LIMIT_EXCEEDED", "a per-user limit of the caller is used up"},
      {ipc::NAME_NOT_FOUND, "NAME_NOT_FOUND", "no service of that name is registered"},
      {ipc::statusFromErrno(EMFILE), "EMFILE", "Too many open files"},
      {ipc::statusFromErrno(EACCES), "EACCES", "Permission denied"},
      {ipc::statusFromErrno(ECONNREFUSED), "ECONNREFUSED", "Connection refused"},
      {ipc::statusFromErrno(EPERM), "EPERM", "Operation not permitted"},
      {ipc::statusFromErrno(ENOENT), "ENOENT", "No such file or directory"},
      {ipc::statusFromErrno(ENOMEM), "ENOMEM", "Cannot allocate memory"},
      {ipc::statusFromErrno(EEXIST), "EEXIST", "File exists"},
      {ipc::statusFromErrno(EINVAL), "EINVAL", "Invalid argument"},
      {ipc::statusFromErrno(ETIMEDOUT), "ETIMEDOUT", "Connection timed out"},
      {ipc::statusFromErrno(0), "UNKNOWN_ERROR", "an unknown error"},
      {ipc::statusFromErrno(ipc::MAX_SYSTEM_ERROR + 1), "UNKNOWN_ERROR", "an unknown error"},
      {5, "UNKNOWN_ERROR", "an unknown error"},
      {-3, "UNKNOWN_ERROR", "an unknown error"},
      {-100000, "UNKNOWN_ERROR", "an unknown error"},
      {INT32_MAX, "UNKNOWN_ERROR", "an unknown error"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.status);
    EXPECT_STREQ(ipc::statusName(row.status), row.name);
    EXPECT_STREQ(ipc::statusMeaning(row.status), row.meaning);
  }
  EXPECT_EQ(ipc::systemErrorOf(ipc::statusFromErrno(ENOENT)), ENOENT);
  EXPECT_EQ(ipc::systemErrorOf(ipc::NAME_NOT_FOUND), 0);
  EXPECT_EQ(ipc::describeStatus(ipc::statusFromErrno(ENOENT)), "ENOENT: No such file or directory");
  EXPECT_EQ(ipc::describeStatus(ipc::NAME_NOT_FOUND), "-2 NAME_NOT_FOUND: no service of that name is registered");
}

// Connecting fails in the system's words, except where the platform has a
// better name: nobody listening is DEAD_OBJECT, a deadline that passed
// while the listener's queue was full is TIMED_OUT.
TEST(StatusTest, AFailedConnectionSaysWhy) {
  const std::string full = "@platform-unit/" + std::to_string(getpid()) + "/full";
  const int listener = ipc::wire::listenOn(full, 0);
  ASSERT_GE(listener, 0);
  std::vector<int> queued;
  for (int fd; queued.size() < 64 && (fd = ipc::wire::connectNonBlocking(full)) >= 0;) queued.push_back(fd);
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent-platform-unit/socket", "-32 DEAD_OBJECT: the object's host has gone"},
      {"/dev/null/socket", "ENOTDIR: Not a directory"},
      {"/" + std::string(ipc::wire::maxAddressLength(), 'x'), "EINVAL: Invalid argument"},
      {full, "-110 TIMED_OUT: no answer within the time limit"},
  };
  for (const auto& [address, description] : cases) {
    SCOPED_TRACE(address);
    ipc::wire::FrameChannel channel;
    EXPECT_EQ(ipc::describeStatus(channel.open(address, ipc::wire::deadlineIn(std::chrono::milliseconds(250)))),
              description);
  }
  for (int fd : queued) close(fd);
  close(listener);
}

}  // namespace
