// The manager started the way systemd starts it: this test plays systemd.
// It holds the listening socket and hands it over (LISTEN_FDS, LISTEN_PID)
// each time it starts a manager, and reads the manager's notifications on
// a datagram socket of its own (NOTIFY_SOCKET).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "UnixSocket.h"
#include "platform_processes.h"

namespace {

using platformtest::PlatformProcesses;
using testsupport::ChildProcess;
using testsupport::milliseconds;

// A socket of `type` bound to `path` (no path: left unbound), or -1.
int boundSocket(int type, const std::string& path) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  return fd;
}

// systemd's notification socket: the datagrams the manager sends.
class NotificationSocket {
 public:
  explicit NotificationSocket(const std::string& path) : path_(path), fd_(boundSocket(SOCK_DGRAM, path)) {}
  ~NotificationSocket() { close(fd_); }
  const std::string& path() const { return path_; }
  // The next message, or "" when none comes in time.
  std::string next(milliseconds timeout = milliseconds(10000)) const {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(testsupport::scaled(timeout).count())) != 1) return "";
    char message[512];
    const ssize_t size = recv(fd_, message, sizeof message, 0);
    return size > 0 ? std::string(message, static_cast<size_t>(size)) : "";
  }

 private:
  std::string path_;
  int fd_;
};

// Starts service-manager with the descriptors `handed` at 3, 4, ... and
// `environment`, in which LISTEN_PID "self" stands for the manager's own
// process id: a shell puts in its own id before it becomes the manager.
std::unique_ptr<ChildProcess> startHandedOver(const std::vector<int>& handed,
                                              std::map<std::string, std::string> environment) {
  std::vector<std::string> argv{"/bin/bash", "-c",
                                "if [ \"$LISTEN_PID\" = self ]; then export LISTEN_PID=$$; fi; exec \"$@\"", "bash"};
  for (const auto& word : testsupport::wrappedCommand(testsupport::binaryPath("service-manager"))) {
    argv.push_back(word);
  }
  environment.emplace("LISTEN_PID", "self");
  testsupport::ProcessOptions options;
  options.handedDescriptors = handed;
  return std::make_unique<ChildProcess>(argv, environment, options);
}

ino_t inodeOf(const std::string& path) {
  struct stat status{};
  return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The listening socket and the notification socket systemd would hold.
class SocketActivationTest : public testing::Test {
 protected:
  void TearDown() override { close(listener_); }

  std::unique_ptr<ChildProcess> startManager() {
    auto manager = startHandedOver({listener_}, {{"LISTEN_FDS", "1"}, {"NOTIFY_SOCKET", notify_.path()}});
    const std::string ready = notify_.next();
    EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready << manager->standardError();
    EXPECT_NE(ready.find("\nSTATUS="), std::string::npos) << ready;
    return manager;
  }
  // SIGTERM, then the manager must say it stops and end cleanly.
  void stopManager(ChildProcess& manager) {
    manager.signal(SIGTERM);
    EXPECT_EQ(notify_.next().rfind("STOPPING=1\n", 0), 0u);
    EXPECT_EQ(manager.wait().code, 0) << manager.standardError();
  }
  bool echoRegistered() const {
    return testsupport::runToEnd({testsupport::binaryPath("service"), "check", "echo"}, platform_.environment()).out ==
           "Service echo: found\n";
  }

  PlatformProcesses platform_;  // no manager of its own: only its directory, host and client setup
  NotificationSocket notify_{platform_.directory().file("notify")};
  int listener_ = ipc::wire::listenOn(platform_.socket(), 128);
};

// READY=1 comes only once the socket answers: a client asking right then
// is answered, which a manager of its own socket that reported too early
// would fail (its socket would not exist yet).
TEST_F(SocketActivationTest, ReadinessIsToldOnceTheSocketAnswersAndTheStopAfterIt) {
  close(listener_);
  unlink(platform_.socket().c_str());
  ChildProcess own({testsupport::binaryPath("service-manager")},
                   {{ipc::kServiceManagerSocketVariable, platform_.socket()}, {"NOTIFY_SOCKET", notify_.path()}});
  EXPECT_EQ(notify_.next().rfind("READY=1\n", 0), 0u) << own.standardError();
  EXPECT_EQ(testsupport::runToEnd({testsupport::binaryPath("service"), "list"}, platform_.environment()).out,
            "Found 0 services:\n");
  stopManager(own);

  listener_ = ipc::wire::listenOn(platform_.socket(), 128);
  auto handed = startManager();
  EXPECT_NE(handed->standardError().find("listening on " + platform_.socket() + " (handed over by systemd)"),
            std::string::npos)
      << handed->standardError();
  EXPECT_EQ(testsupport::runToEnd({testsupport::binaryPath("service"), "list"}, platform_.environment()).out,
            "Found 0 services:\n");
  stopManager(*handed);
}

// While the manager stops and starts again on the socket this test holds,
// clients never fail to reach it: lookups and `service check` that come
// meanwhile wait in the socket's queue. A name is unknown only until its
// host has registered again, within a second of the new manager's
// readiness. The socket file is never replaced.
TEST_F(SocketActivationTest, RestartsOnTheHeldSocketLoseNoClient) {
  const ino_t socketFile = inodeOf(platform_.socket());
  auto manager = startManager();
  platform_.startHost();
  ipc::sp<ipc::IServiceManager> client = ipc::defaultServiceManager();
  ASSERT_NE(client, nullptr);

  std::atomic<bool> done{false};
  std::atomic<int> lookups{0};
  std::vector<std::string> failures;  // written by the client thread only
  std::thread clients([&] {
    for (int round = 0; !done; ++round) {
      ipc::sp<ipc::IBinder> echo;
      const ipc::status_t status = client->findService(ipc::String16("echo"), &echo);
      if (status != ipc::OK && status != ipc::NAME_NOT_FOUND) failures.push_back(ipc::statusName(status));
      ++lookups;
      if (round % 10 != 0) continue;
      testsupport::RunResult check =
          testsupport::runToEnd({testsupport::binaryPath("service"), "check", "echo"}, platform_.environment());
      if (check.code != 0) failures.push_back("service check: " + std::to_string(check.code) + check.err);
    }
  });
  for (int restart = 0; restart < 10; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart + 1));
    stopManager(*manager);
    manager = startManager();
    const auto ready = std::chrono::steady_clock::now();
    EXPECT_TRUE(testsupport::eventually([&] { return echoRegistered(); }, milliseconds(1000)))
        << "the host did not register again within a second of readiness " << testsupport::millisecondsSince(ready);
  }
  const int lookupsDuringRestarts = lookups;
  done = true;
  clients.join();

  EXPECT_EQ(failures, std::vector<std::string>()) << "clients failed to reach the manager";
  EXPECT_GE(lookupsDuringRestarts, 10);
  EXPECT_EQ(inodeOf(platform_.socket()), socketFile) << "the socket file was replaced";
  stopManager(*manager);
  EXPECT_EQ(inodeOf(platform_.socket()), socketFile) << "the socket file must stay with its holder";
}

// A datagram socket whose queue is full, as systemd's would be if it did not
// read it: senders fill it with one-byte datagrams, each from a fresh
// socket, until a fresh socket cannot add even one (the limit counts
// datagrams per receiver, and a sender's own buffer may run out first).
class FullNotificationSocket {
 public:
  explicit FullNotificationSocket(const std::string& path) : receiver_(boundSocket(SOCK_DGRAM, path)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (int added = 1; added > 0 && receiver_ >= 0;) {
      senders_.push_back(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      for (added = 0;
           sendto(senders_.back(), "x", 1, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), sizeof address) == 1;
           ++added) {
      }
      if (errno != EAGAIN) throw std::runtime_error(std::string("cannot fill the queue: ") + std::strerror(errno));
    }
  }
  ~FullNotificationSocket() {
    for (int fd : senders_) close(fd);
    close(receiver_);
  }

 private:
  int receiver_;
  std::vector<int> senders_;
};

// Readiness never holds the manager up: with a notification socket that is
// full, missing or no datagram socket, the manager logs one line about it,
// serves, and ends on SIGTERM as usual.
TEST_F(SocketActivationTest, AnUnusableNotificationSocketIsLoggedOnceAndNeverBlocks) {
  close(listener_);
  unlink(platform_.socket().c_str());
  const std::string dir = platform_.directory().path();
  FullNotificationSocket full(dir + "/full");
  const int stream = ipc::wire::listenOn(dir + "/stream", 4);
  ASSERT_GE(stream, 0);
  for (const char* name : {"full", "missing", "stream"}) {
    SCOPED_TRACE(name);
    ChildProcess manager(
        {testsupport::binaryPath("service-manager")},
        {{ipc::kServiceManagerSocketVariable, platform_.socket()}, {"NOTIFY_SOCKET", dir + "/" + name}});
    ASSERT_TRUE(manager.waitForError("listening on")) << manager.standardError();
    const testsupport::RunResult check =
        testsupport::runToEnd({testsupport::binaryPath("service"), "check", "echo"}, platform_.environment());
    EXPECT_EQ(check.code, 0) << check.err;
    EXPECT_EQ(check.out, "Service echo: not found\n");
    manager.signal(SIGTERM);
    EXPECT_EQ(manager.wait().code, 0);
    const std::string err = manager.standardError();
    size_t lines = 0;
    for (size_t at = 0; (at = err.find("cannot notify systemd: ", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 1u) << err;
  }
  close(stream);
}

// Anything but one listening Unix stream socket for this very process is
// refused with status 1 and one line that says why; nothing is served and
// no socket file is touched.
TEST_F(SocketActivationTest, WrongHandOversAreRefusedWithOneLine) {
  const std::string dir = platform_.directory().path();
  const int second = ipc::wire::listenOn(dir + "/second", 16);
  const int datagram = boundSocket(SOCK_DGRAM, dir + "/datagram");
  const int unlistened = boundSocket(SOCK_STREAM, dir + "/unlistened");
  const int internet = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(internet, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback), 0);
  ASSERT_EQ(listen(internet, 1), 0);
  const int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
  for (int fd : {listener_, second, datagram, unlistened, file}) ASSERT_GE(fd, 0);
  const std::string otherProcess = std::to_string(getpid());
  struct Case {
    const char* what;
    std::vector<int> handed;
    std::map<std::string, std::string> environment;
    const char* reason;
  } cases[] = {
      {"two sockets", {listener_, second}, {{"LISTEN_FDS", "2"}}, "2 descriptors (LISTEN_FDS=2)"},
      {"a datagram socket", {datagram}, {{"LISTEN_FDS", "1"}}, "descriptor 3 is not a stream socket"},
      {"a socket that is not listening", {unlistened}, {{"LISTEN_FDS", "1"}}, "descriptor 3 is not listening"},
      {"an Internet socket", {internet}, {{"LISTEN_FDS", "1"}}, "descriptor 3 is not a Unix socket"},
      {"no socket at all", {file}, {{"LISTEN_FDS", "1"}}, "descriptor 3 is not a socket"},
      // Under valgrind, descriptor 3 may be one of its own files.
      {"nothing at descriptor 3", {}, {{"LISTEN_FDS", "1"}}, "descriptor 3 is not "},
      {"LISTEN_PID of another process",
       {listener_},
       {{"LISTEN_FDS", "1"}, {"LISTEN_PID", otherProcess}},
       "names another process"},
      {"no LISTEN_PID", {listener_}, {{"LISTEN_FDS", "1"}, {"LISTEN_PID", ""}}, "LISTEN_PID is not"},
      {"LISTEN_PID not a number", {listener_}, {{"LISTEN_FDS", "1"}, {"LISTEN_PID", "12x"}}, "is not a process id"},
      {"LISTEN_FDS with a sign", {listener_}, {{"LISTEN_FDS", "+1"}}, "LISTEN_FDS=\"+1\" is not a count"},
      {"LISTEN_FDS of none", {}, {{"LISTEN_FDS", "0"}}, "LISTEN_FDS=\"0\" is not a count"},
      {"a relative NOTIFY_SOCKET",
       {listener_},
       {{"LISTEN_FDS", "1"}, {"NOTIFY_SOCKET", "notify"}},
       "NOTIFY_SOCKET must be an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto manager = startHandedOver(c.handed, c.environment);
    EXPECT_EQ(manager->wait().code, 1);
    const std::string err = manager->standardError();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
  }
  for (const char* name : {"manager.socket", "second", "datagram", "unlistened"}) {
    EXPECT_NE(inodeOf(dir + "/" + name), 0u) << name << " was removed";
  }
  for (int fd : {second, datagram, unlistened, internet, file}) close(fd);
}

}  // namespace
