#include "platform_processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "WireFormat.h"

namespace platformtest {

void PlatformTest::SetUp() {
  platform_.startManager();
  platform_.startHost();
  manager_ = ipc::defaultServiceManager();
  ASSERT_NE(manager_, nullptr);
}

std::string descriptorOf(const ipc::sp<ipc::IBinder>& object) {
  CallResult result = call(object, ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION);
  ipc::String16 descriptor;
  // A failed call or an unreadable string yields "<failed>", never an empty descriptor.
  if (result.status != ipc::OK || result.reply.readString16(&descriptor) != ipc::OK) return "<failed>";
  return namesOf({descriptor}).front();
}

std::vector<std::string> namesOf(const ipc::Vector<ipc::String16>& names) {
  std::vector<std::string> texts;
  // Each UTF-16 unit is narrowed to one char, so only ASCII names come through unchanged.
  for (const auto& name : names) texts.emplace_back(name.data(), name.data() + name.size());
  return texts;
}

bool echoes(const ipc::sp<ipc::IBinder>& object, int32_t first, int32_t second) {
  ipc::Parcel data;
  data.writeInt32(first);
  data.writeInt32(second);
  CallResult result = call(object, 1, data);
  // The raw bytes are compared, so the echo must return exactly the two int32 values that were
  // written.
  return result.status == ipc::OK && bytesOf(result.reply) == bytesOf(data);
}

namespace {

// The parent's ends of the pipes of every ForkedUser alive: a child closes
// them all, or it would keep another child from ever being released.
std::vector<int>& parentPipeEnds() {
  static std::vector<int> ends;
  return ends;
}

void closeParentEnd(int* fd) {
  // A negative fd means the end is already closed, so release() followed by the destructor closes
  // it only once.
  if (*fd < 0) return;
  auto& ends = parentPipeEnds();
  // The fd leaves the list before it is closed; otherwise a later child could close whatever
  // descriptor reuses that number.
  ends.erase(std::remove(ends.begin(), ends.end(), *fd), ends.end());
  close(*fd);
  *fd = -1;
}

}  // namespace

ForkedUser::ForkedUser(uid_t uid, const std::function<int(ForkedUser&)>& body) {
  if (pipe2(readyPipe_, O_CLOEXEC) != 0 || pipe2(releasePipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot fork a client");
  }
  copy_ = std::make_unique<testsupport::ForkedCopy>([&] {
    // Without this, a child would hold another ForkedUser's release end open, and that child's
    // holdUntilReleased() would never see end of file.
    for (int fd : parentPipeEnds()) close(fd);
    close(readyPipe_[0]);
    close(releasePipe_[1]);
    // The child makes its own connections once it is the other user; those
    // the library holds from before (as root) it never uses again.
    return setuid(uid) != 0 ? 120 : body(*this);
  });
  // With the write end closed here, a child that exits without calling ready() gives the parent
  // end of file, not a hang.
  close(readyPipe_[1]);
  close(releasePipe_[0]);
  // The ends are listed only after the fork, so this child never closes its own pipes.
  parentPipeEnds().push_back(readyPipe_[0]);
  parentPipeEnds().push_back(releasePipe_[1]);
}

ForkedUser::~ForkedUser() {
  // Release must come first: a child blocked in holdUntilReleased() exits only once the release
  // end is closed, and wait() would otherwise block forever.
  release();
  wait();
  closeParentEnd(&readyPipe_[0]);
}

std::optional<uint64_t> ForkedUser::awaitReady(milliseconds timeout) {
  pollfd ready{readyPipe_[0], POLLIN, 0};
  uint64_t value = 0;
  // A poll timeout or error, or a short read (including end of file from a child that exited
  // without reporting), gives nullopt.
  if (poll(&ready, 1, static_cast<int>(testsupport::scaled(timeout).count())) != 1 ||
      read(readyPipe_[0], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
    return std::nullopt;
  }
  return value;
}

void ForkedUser::release() { closeParentEnd(&releasePipe_[1]); }

int ForkedUser::wait() {
  const testsupport::RunResult end = copy_->join();
  return end.exited ? end.code : -1;
}

void ForkedUser::ready(uint64_t value) {
  // A value that does not arrive reads as "never ready" in the parent. (The
  // "!" lets a C library that insists on the result be ignored too.)
  (void)!write(readyPipe_[1], &value, sizeof value);
}

void ForkedUser::holdUntilReleased() {
  char byte;
  // Returns once read gives 0 (the parent closed its end or exited) or fails.
  while (read(releasePipe_[0], &byte, 1) > 0) {
  }
}

int runAs(uid_t uid, const std::function<int()>& body) {
  // The body ignores its ForkedUser; when the destructor runs after wait(), the child has already
  // ended.
  ForkedUser user(uid, [&body](ForkedUser&) { return body(); });
  return user.wait();
}

// Each operation gets a fresh scaled 5 s deadline; the time is not shared across calls.
ipc::wire::Deadline RawPeer::deadline() { return ipc::wire::deadlineIn(testsupport::scaled(milliseconds(5000))); }

ipc::status_t RawPeer::open(const std::string& address) { return channel_.open(address, deadline()); }

ipc::status_t RawPeer::send(const Bytes& bytes) { return channel_.send(bytes, deadline()); }

ipc::status_t RawPeer::receive(ipc::wire::Frame* frame) { return channel_.receive(frame, deadline()); }

ipc::status_t RawPeer::call(const Bytes& request, uint32_t replyType, ipc::wire::Frame* reply) {
  return channel_.call(request, replyType, reply, deadline());
}

Bytes frameHeader(uint32_t type, uint32_t length, const Bytes& payload) {
  // Twelve header bytes hold the magic, the type and the length, each little-endian, at offsets 0,
  // 4 and 8. The length is written as given, not as the payload size: for example, frameHeader(t,
  // 100, Bytes(100, 0)) is 112 bytes.
  Bytes bytes(12 + payload.size());
  std::copy(payload.begin(), payload.end(), bytes.begin() + 12);
  ipc::wire::storeLittleEndian32(bytes.data(), ipc::wire::kFrameMagic);
  ipc::wire::storeLittleEndian32(bytes.data() + 4, type);
  ipc::wire::storeLittleEndian32(bytes.data() + 8, length);
  return bytes;
}

ipc::status_t Recorder::onTransaction(uint32_t code, const ipc::Parcel&, ipc::Parcel* reply, uint32_t flags) {
  if (code == 99) throw std::runtime_error("a failing service");
  lastFlags = flags;
  return reply->writeInt32(static_cast<int32_t>(code));
}

// The host is a forked copy of this process, so that stop() can end it as
// abruptly as a host that dies.
FakeHost::FakeHost(const std::string& name, int32_t id, int garbageAt)
    : address_("@platform-test/" + std::to_string(getpid()) + "/" + name) {
  const int listener = ipc::wire::listenOn(address_, 16);
  // Clearing the flags makes the listener blocking, so accept() in the copy waits instead of
  // failing.
  if (listener < 0 || fcntl(listener, F_SETFL, 0) != 0) {
    throw std::runtime_error("cannot start a fake host at " + address_);
  }
  copy_ = std::make_unique<testsupport::ForkedCopy>([&] {
    serveAsFakeHost(listener, id, garbageAt);
    return 0;
  });
  // Only the forked copy listens from here on.
  close(listener);
}

void FakeHost::serveAsFakeHost(int listener, int32_t id, int garbageAt) {
  // The transaction counter lives outside the loop, so garbageAt counts across all connections.
  for (int transaction = 0, fd; (fd = accept(listener, nullptr, nullptr)) >= 0; close(fd)) {
    ipc::wire::FrameDecoder decoder;
    ipc::wire::Frame frame;
    ipc::wire::TransactionHeader header;
    ipc::Parcel data;
    for (ssize_t got; (got = recv(fd, decoder.writableSpace(4096), 4096, 0)) > 0;) {
      decoder.commit(static_cast<size_t>(got));
      while (decoder.next(&frame) == ipc::wire::FrameStatus::kFrame &&
             ipc::wire::decodeTransaction(frame.view(), &header, &data) == ipc::OK) {
        ipc::Parcel reply;
        reply.writeInt32(id);
        reply.writeInt32(static_cast<int32_t>(header.handle));
        const Bytes bytes =
            transaction++ == garbageAt ? Bytes(16, 0x5a) : ipc::wire::encodeTransactionReply(ipc::OK, reply);
        if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) break;
      }
    }
  }
}

Trickler::Trickler(const std::string& address, const Bytes& reply, milliseconds interval) {
  const int listener = ipc::wire::listenOn(address, 16);
  if (listener < 0 || fcntl(listener, F_SETFL, 0) != 0) {
    throw std::runtime_error("cannot start a trickler at " + address);
  }
  copy_ = std::make_unique<testsupport::ForkedCopy>([&] {
    trickle(listener, reply, interval);
    return 0;
  });
  close(listener);
}

void Trickler::trickle(int listener, const Bytes& reply, milliseconds interval) {
  // Ignoring SIGCHLD lets the kernel reap each connection's process, so none is left behind.
  signal(SIGCHLD, SIG_IGN);  // the connections' processes reap themselves
  const pid_t trickler = getpid();
  for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0; close(fd)) {
    // The parent closes fd through the loop's increment and goes on accepting, while the child
    // serves this connection.
    if (fork() != 0) continue;
    // Ends with the trickler, which has no other thread to end before it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != trickler) _exit(0);
    ipc::wire::FrameDecoder decoder;
    ipc::wire::Frame frame;
    while (decoder.next(&frame) == ipc::wire::FrameStatus::kNeedMore) {
      const ssize_t got = recv(fd, decoder.writableSpace(4096), 4096, 0);
      if (got <= 0) _exit(0);
      decoder.commit(static_cast<size_t>(got));
    }
    for (uint8_t byte : reply) {
      if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
      // interval is in milliseconds; usleep takes microseconds.
      usleep(static_cast<useconds_t>(interval.count() * 1000));
    }
    _exit(0);
  }
}

std::string ask(const ipc::sp<ipc::IBinder>& object) {
  CallResult result = call(object, 1);
  if (result.status != ipc::OK) return ipc::statusName(result.status);
  // The host is read in its own statement because the operands of + are evaluated in an
  // unspecified order, and it must come before the handle.
  const int32_t host = result.reply.readInt32();
  return "host " + std::to_string(host) + " handle " + std::to_string(result.reply.readInt32());
}

}  // namespace platformtest
