// Where a manager that makes its own socket puts it when its path is a
// symbolic link, as the package's tmpfiles.d entry makes the default path
// one: the manager binds where the link leads (making the missing last
// directory), clients reach it through the link, and it removes only what
// it made. In this process, in a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "ManagerServer.h"
#include "SocketPlace.h"
#include "UnixSocket.h"
#include "child_process.h"

namespace {

using ipcmanager::SocketPlace;

struct stat statusOf(const std::string& path) {
  struct stat status{};
  if (lstat(path.c_str(), &status) != 0) status.st_mode = 0;
  return status;
}

bool reachable(const std::string& path) {
  const int fd = ipc::wire::connectTo(path, std::chrono::milliseconds(1000));
  if (fd >= 0) close(fd);
  return fd >= 0;
}

TEST(SocketPlace, FollowsOneLinkOfRootOrItsOwnUser) {
  testsupport::TempDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(mkdir((d + "/run").c_str(), 0755), 0);
  ASSERT_EQ(symlink((d + "/run/manager/socket").c_str(), (d + "/absolute").c_str()), 0);
  ASSERT_EQ(symlink("run/manager/socket", (d + "/relative").c_str()), 0);
  ASSERT_EQ(symlink("run/socket", (d + "/existing").c_str()), 0);
  ASSERT_EQ(symlink("none/manager/socket", (d + "/deep").c_str()), 0);
  ASSERT_EQ(symlink("run/socket", (d + "/foreign").c_str()), 0);
  ASSERT_EQ(lchown((d + "/foreign").c_str(), 65534, 65534), 0);
  const struct {
    const char* path;
    uid_t ownUser;
    bool found;
    std::string place;  // or the error's start
    bool directoryMissing;
  } cases[] = {
      {"absent", 0, true, d + "/absent", false},
      {"run", 0, true, d + "/run", false},  // no link: checked as it is, later
      {"absolute", 0, true, d + "/run/manager/socket", true},
      {"relative", 0, true, d + "/run/manager/socket", true},
      {"existing", 0, true, d + "/run/socket", false},
      {"deep", 0, false, "the link " + d + "/deep leads to " + d + "/none/manager/socket, but neither", false},
      {"foreign", 0, false, d + "/foreign is a symbolic link of uid 65534, neither root", false},
      {"foreign", 65534, true, d + "/run/socket", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " for uid " + std::to_string(c.ownUser));
    SocketPlace place;
    std::string error;
    ASSERT_EQ(ipcmanager::findSocketPlace(d + "/" + c.path, c.ownUser, &place, &error), c.found) << error;
    if (!c.found) {
      EXPECT_EQ(error.rfind(c.place, 0), 0u) << error;
      continue;
    }
    EXPECT_EQ(place.path, c.place);
    EXPECT_EQ(place.linkedFrom, place.path == d + "/" + c.path ? "" : d + "/" + c.path);
    EXPECT_EQ(place.directoryMissing, c.directoryMissing);
  }
}

// The tmpfiles link to a socket in a directory that does not exist yet, as
// on a system where systemd is not running.
class ManagerThroughLink : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.file("run").c_str(), 0755), 0);
    ASSERT_EQ(symlink(target_.c_str(), link_.c_str()), 0);
  }
  std::unique_ptr<ipcmanager::ManagerServer> started() {
    auto server = std::make_unique<ipcmanager::ManagerServer>(link_, false, ipc::wire::ServingLimits());
    const mode_t umaskBefore = umask(077);  // as under a unit's UMask=0077
    const bool ok = server->start();
    umask(umaskBefore);
    return ok ? std::move(server) : nullptr;
  }

  testsupport::TempDir dir_;
  const std::string link_ = dir_.file("manager.socket");
  const std::string directory_ = dir_.file("run/manager");
  const std::string target_ = directory_ + "/socket";
};

TEST_F(ManagerThroughLink, ListensWhereTheLinkLeadsAndLeavesTheLinkAsItFoundIt) {
  auto server = started();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(S_ISSOCK(statusOf(target_).st_mode));
  EXPECT_EQ(statusOf(directory_).st_mode, S_IFDIR | 0755) << "every local user must reach the socket";
  EXPECT_TRUE(S_ISLNK(statusOf(link_).st_mode));
  EXPECT_TRUE(reachable(link_)) << "clients connect through the link";
  server.reset();
  EXPECT_EQ(statusOf(target_).st_mode, 0u) << "its socket is removed";
  EXPECT_EQ(statusOf(directory_).st_mode, 0u) << "and the directory made for it";
  EXPECT_TRUE(S_ISLNK(statusOf(link_).st_mode)) << "the link is the package's";

  // A stale socket where the link leads is replaced, as at the path itself.
  ASSERT_EQ(mkdir(directory_.c_str(), 0700), 0);
  const int stale = ipc::wire::listenOn(target_, 1);
  ASSERT_GE(stale, 0);
  close(stale);
  server = started();
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(reachable(link_));
  server.reset();
  EXPECT_EQ(statusOf(directory_).st_mode, S_IFDIR | 0700) << "a directory it did not make stays as it was";
}

// A socket bound in its place meanwhile (systemd's, once it holds the
// path) is not the manager's to remove.
TEST_F(ManagerThroughLink, RemovesOnlyTheSocketItMade) {
  auto server = started();
  ASSERT_NE(server, nullptr);
  ASSERT_EQ(unlink(target_.c_str()), 0);
  const int other = ipc::wire::listenOn(target_, 1);
  ASSERT_GE(other, 0);
  server.reset();
  EXPECT_TRUE(reachable(link_)) << "the other socket was removed";
  close(other);
}

// What the link leads to is held to the rule of the path itself: nothing,
// or a socket. Anything else, there or at the path, is refused and left
// alone.
TEST_F(ManagerThroughLink, RefusesWhatIsNoSocketWhereTheLinkLeads) {
  ASSERT_EQ(mkdir(directory_.c_str(), 0755), 0);
  ASSERT_EQ(symlink("elsewhere", target_.c_str()), 0);
  EXPECT_EQ(started(), nullptr) << "a link to a link";
  ASSERT_EQ(unlink(target_.c_str()), 0);
  ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
  EXPECT_EQ(started(), nullptr) << "a directory";
  EXPECT_TRUE(S_ISDIR(statusOf(target_).st_mode));
  EXPECT_TRUE(S_ISLNK(statusOf(link_).st_mode));
  ASSERT_EQ(unlink(link_.c_str()), 0);
  ASSERT_EQ(mkdir(link_.c_str(), 0755), 0);
  EXPECT_EQ(started(), nullptr) << "a directory at the path itself";
  EXPECT_TRUE(S_ISDIR(statusOf(link_).st_mode));
}

}  // namespace
