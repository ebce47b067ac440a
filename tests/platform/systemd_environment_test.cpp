// What the manager takes from the environment systemd gives it, in this
// process: the variables are consumed whatever their fate, so that no
// child inherits them, and the notification address is checked before
// anything is sent to it. The hand-over itself is tested across processes
// (socket_activation_test.cpp).
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ReadinessNotifier.h"
#include "SocketHandOver.h"
#include "child_process.h"

namespace {

using ipcmanager::ReadinessNotifier;
using ipcmanager::SocketHandOver;

bool isSet(const char* name) { return getenv(name) != nullptr; }

// Neither LISTEN_FDS refused for another process nor one absent may leave
// a LISTEN_* variable behind.
TEST(SocketHandOverEnvironment, VariablesAreConsumedWhateverTheOutcome) {
  unsetenv("LISTEN_FDS");
  ASSERT_EQ(setenv("LISTEN_PID", "1", 1), 0);
  ASSERT_EQ(setenv("LISTEN_FDNAMES", "service-manager.socket", 1), 0);
  EXPECT_EQ(ipcmanager::takeHandedOverSocket().outcome, SocketHandOver::Outcome::kNone);
  EXPECT_FALSE(isSet("LISTEN_PID") || isSet("LISTEN_FDNAMES"));

  ASSERT_EQ(setenv("LISTEN_FDS", "1", 1), 0);
  ASSERT_EQ(setenv("LISTEN_PID", std::to_string(getpid() + 1).c_str(), 1), 0);
  ASSERT_EQ(setenv("LISTEN_FDNAMES", "service-manager.socket", 1), 0);
  const SocketHandOver refused = ipcmanager::takeHandedOverSocket();
  EXPECT_EQ(refused.outcome, SocketHandOver::Outcome::kRefused);
  EXPECT_NE(refused.reason.find("names another process"), std::string::npos) << refused.reason;
  EXPECT_FALSE(isSet("LISTEN_FDS") || isSet("LISTEN_PID") || isSet("LISTEN_FDNAMES"));
}

TEST(ReadinessNotifierEnvironment, OnlyAbsoluteOrAbstractAddressesThatFitAreTaken) {
  const std::string longest = "/" + std::string(sizeof(sockaddr_un{}.sun_path) - 2, 'n');
  const struct {
    std::string address;
    bool accepted;
  } cases[] = {
      {"/run/systemd/notify", true}, {"@notify", true}, {longest, true}, {longest + "n", false},
      {"run/systemd/notify", false}, {"", false},       {"@", false},    {"/", false},
      {"vsock:2:1234", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    ASSERT_EQ(setenv("NOTIFY_SOCKET", c.address.c_str(), 1), 0);
    ReadinessNotifier notifier;
    std::string error;
    EXPECT_EQ(notifier.takeFromEnvironment(&error), c.accepted) << error;
    EXPECT_EQ(notifier.enabled(), c.accepted);
    EXPECT_FALSE(isSet("NOTIFY_SOCKET"));
  }
  ReadinessNotifier absent;
  std::string error;
  EXPECT_TRUE(absent.takeFromEnvironment(&error));
  EXPECT_FALSE(absent.enabled());
  EXPECT_EQ(absent.notify("READY=1"), ipc::OK) << "nothing to tell is no failure";
}

// One datagram per notification, at a path and at an abstract name (which
// has no terminating zero in its address).
TEST(ReadinessNotifierEnvironment, NotificationsArriveAsOneDatagram) {
  testsupport::TempDir directory;
  const std::string abstractName = "devtools-notify-" + std::to_string(getpid());
  for (const std::string& address : {directory.file("notify"), "@" + abstractName}) {
    SCOPED_TRACE(address);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un bound{};
    bound.sun_family = AF_UNIX;
    std::memcpy(bound.sun_path, address.data(), address.size());
    socklen_t size = sizeof(sa_family_t) + address.size() + 1;
    if (address[0] == '@') {
      bound.sun_path[0] = '\0';
      size -= 1;
    }
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&bound), size), 0) << std::strerror(errno);
    ASSERT_EQ(setenv("NOTIFY_SOCKET", address.c_str(), 1), 0);
    ReadinessNotifier notifier;
    std::string error;
    ASSERT_TRUE(notifier.takeFromEnvironment(&error)) << error;
    ASSERT_EQ(notifier.notify("READY=1\nSTATUS=test"), ipc::OK);
    pollfd ready{fd, POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, static_cast<int>(testsupport::scaled(testsupport::milliseconds(5000)).count())), 1);
    char message[64] = {};
    EXPECT_EQ(recv(fd, message, sizeof message, 0), 19);
    EXPECT_STREQ(message, "READY=1\nSTATUS=test");
    close(fd);
  }
}

}  // namespace
