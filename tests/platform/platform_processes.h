// Helpers of the multi-process tests: the harness's private platform
// (testbed/harness/private_platform.h: a service manager on a socket in
// a temporary directory, also exported as SERVICE_MANAGER_SOCKET so that
// this process's library finds it, and sample-services hosts), a fixture
// running both, call helpers, and stand-ins for a host.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Frame.h"
#include "FrameChannel.h"
#include "child_process.h"
#include "ipc/IServiceManager.h"
#include "ipc/Parcel.h"
#include "ipc/RemoteBinder.h"
#include "private_platform.h"

namespace platformtest {

using Bytes = std::vector<uint8_t>;
using testsupport::milliseconds;

using testsupport::PlatformProcesses;

// A manager and a sample-services host, with this process as their client.
class PlatformTest : public testing::Test {
 protected:
  void SetUp() override;
  ipc::sp<ipc::IBinder> find(const char* name) { return manager_->findService(ipc::String16(name)); }

  PlatformProcesses platform_;
  ipc::sp<ipc::IServiceManager> manager_;
};

struct CallResult {
  ipc::status_t status;
  ipc::Parcel reply;
};
inline CallResult call(const ipc::sp<ipc::IBinder>& object, uint32_t code, const ipc::Parcel& data = ipc::Parcel(),
                       uint32_t flags = 0) {
  CallResult result;
  result.status = object->sendTransaction(code, data, &result.reply, flags);
  return result;
}
inline Bytes bytesOf(const ipc::Parcel& parcel) { return Bytes(parcel.data(), parcel.data() + parcel.dataSize()); }
inline std::string endpointOf(const ipc::sp<ipc::IBinder>& proxy) {
  return static_cast<ipc::RemoteBinder*>(proxy.get())->endpoint();
}
// The object's descriptor from the descriptor query ("<failed>" on failure).
std::string descriptorOf(const ipc::sp<ipc::IBinder>& object);
std::vector<std::string> namesOf(const ipc::Vector<ipc::String16>& names);  // of ASCII names
// True when `object` echoes a parcel of the two numbers back unchanged.
bool echoes(const ipc::sp<ipc::IBinder>& object, int32_t first, int32_t second);
// Users the tests act as; none of them is root or the manager's user, so
// every per-user limit applies to them.
constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 65533;
constexpr uid_t kThirdUser = 65532;

// A copy of this process, forked and switched to another user (keeping
// group root: only the user counts), that runs `body` and exits with what
// it returns. The body reports a number with ready() once its work is in
// place, and may then hold its connections open with holdUntilReleased()
// until the parent calls release(). Needs root.
class ForkedUser {
 public:
  ForkedUser(uid_t uid, const std::function<int(ForkedUser&)>& body);
  ~ForkedUser();  // releases it and waits for it
  ForkedUser(const ForkedUser&) = delete;
  ForkedUser& operator=(const ForkedUser&) = delete;

  // In the parent: the number the child reported, once it is ready.
  std::optional<uint64_t> awaitReady(milliseconds timeout = milliseconds(10000));
  void release();
  int wait();  // the exit status; -1 when it did not exit normally

  // In the child.
  void ready(uint64_t value = 0);
  void holdUntilReleased();

 private:
  std::unique_ptr<testsupport::ForkedCopy> copy_;
  int readyPipe_[2] = {-1, -1};
  int releasePipe_[2] = {-1, -1};
};

// Runs `body` as `uid` in a forked child and returns its exit status.
int runAs(uid_t uid, const std::function<int()>& body);

// A raw client of the platform's sockets, for sending what the library
// never would. Every operation gives up after 5 s (scaled).
class RawPeer {
 public:
  ipc::status_t open(const std::string& address);
  ipc::status_t send(const Bytes& bytes);
  ipc::status_t receive(ipc::wire::Frame* frame);
  ipc::status_t call(const Bytes& request, uint32_t replyType, ipc::wire::Frame* reply);
  int fd() const { return channel_.fd(); }

 private:
  static ipc::wire::Deadline deadline();
  ipc::wire::FrameChannel channel_;
};

// A frame header announcing `length` bytes, and then `payload`.
Bytes frameHeader(uint32_t type, uint32_t length, const Bytes& payload = {});

// Answers code N with the int32 N and remembers the flags; code 99 throws.
class Recorder : public ipc::LocalBinder {
 public:
  Recorder() : LocalBinder(ipc::String16("test.IRecorder")) {}
  std::atomic<uint32_t> lastFlags{0};

 protected:
  ipc::status_t onTransaction(uint32_t code, const ipc::Parcel&, ipc::Parcel* reply, uint32_t flags) override;
};

// A stand-in for a service host at an abstract address of this process: it
// serves one connection at a time and answers every transaction with a
// parcel of its `id` and the handle the frame carried, except that the
// transaction numbered `garbageAt` (from 0, over all connections) gets bytes
// that are no frame. Lets a test start a host at the very endpoint of a
// dead one, or make a host send garbage, which real hosts never do. Not to
// be started while this process runs other threads.
class FakeHost {
 public:
  FakeHost(const std::string& name, int32_t id, int garbageAt = -1);
  FakeHost(const FakeHost&) = delete;
  void stop() { copy_.reset(); }  // kills it, closing its sockets as a host's that dies
  ipc::sp<ipc::IBinder> proxy(int32_t handle) const { return ipc::make<ipc::RemoteBinder>(address_, handle); }

 private:
  // The copy's loop, until it is killed.
  static void serveAsFakeHost(int listener, int32_t id, int garbageAt);

  const std::string address_;
  std::unique_ptr<testsupport::ForkedCopy> copy_;
};

// A stand-in for a manager or a host that never finishes a reply: at
// `address` (a path or "@abstract"), for every connection, it reads one
// whole frame and then sends `reply` one byte every `interval`. Its own
// process, with one more per connection; stop() ends them all.
class Trickler {
 public:
  Trickler(const std::string& address, const Bytes& reply, milliseconds interval);
  Trickler(const Trickler&) = delete;
  void stop() { copy_.reset(); }

 private:
  // The copy's loop, until it is killed.
  static void trickle(int listener, const Bytes& reply, milliseconds interval);

  std::unique_ptr<testsupport::ForkedCopy> copy_;
};

// A fake host's answer as text: "host H handle N", or the status name.
std::string ask(const ipc::sp<ipc::IBinder>& object);

}  // namespace platformtest
