#include "hostile_attacks.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "Frame.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "WireFormat.h"
#include "ipc/IBinder.h"
#include "process_guard.h"

namespace hostile {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// A request the target answers: a LOOKUP to the manager, a descriptor
// query for handle 1 to the host.
Bytes requestFor(bool toHost) {
  return toHost ? ipc::wire::encodeTransaction({1, ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION, 0},
                                               ipc::Parcel())
                : ipc::wire::encodeLookupRequest(ipc::String16("echo"));
}

// Up to kConnections non-blocking connections to one address, closed with
// the object.
class Connections {
 public:
  explicit Connections(const std::string& address) {
    for (int i = 0; i < kConnections; ++i) {
      const int fd = ipc::wire::connectTo(address, std::chrono::milliseconds(0));
      if (fd < 0) continue;
      if (ipc::wire::setNonBlocking(fd)) {
        fds_.push_back(fd);
      } else {
        close(fd);
      }
    }
  }
  ~Connections() {
    for (const int fd : fds_) close(fd);
  }
  Connections(const Connections&) = delete;
  Connections& operator=(const Connections&) = delete;

  const std::vector<int>& fds() const { return fds_; }

 private:
  std::vector<int> fds_;
};

}  // namespace

std::unique_ptr<testsupport::ForkedCopy> forkAs(uid_t uid, const std::function<int()>& body) {
  return std::make_unique<testsupport::ForkedCopy>([&] { return setuid(uid) == 0 ? body() : 120; });
}

double statusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return -1;
}

int unreadRequests(const std::string& address, bool toHost, std::chrono::milliseconds duration) {
  const Connections connections(address);
  const std::vector<int>& fds = connections.fds();
  Bytes burst;
  for (int i = 0; i < 64; ++i) {
    const Bytes request = requestFor(toHost);
    burst.insert(burst.end(), request.begin(), request.end());
  }
  std::vector<size_t> offsets(fds.size(), 0);  // keeps each stream whole
  for (const auto end = Clock::now() + duration; Clock::now() < end;) {
    for (size_t i = 0; i < fds.size(); ++i) {
      const ssize_t sent =
          send(fds[i], burst.data() + offsets[i], burst.size() - offsets[i], MSG_NOSIGNAL);
      if (sent > 0) offsets[i] = (offsets[i] + static_cast<size_t>(sent)) % burst.size();
    }
  }
  return static_cast<int>(fds.size());
}

int partialFrames(const std::string& address, bool toHost, std::chrono::milliseconds duration) {
  const Connections connections(address);
  const std::vector<int>& fds = connections.fds();
  const uint32_t type = toHost ? ipc::wire::kTransaction : ipc::wire::kLookupRequest;
  Bytes frame = ipc::wire::encodeFrame(type, {});
  ipc::wire::storeLittleEndian32(frame.data() + 8, ipc::wire::kMaxPayloadSize);
  frame.resize(ipc::wire::kMaxFrameSize - 1);  // all but its last byte
  std::vector<size_t> sent(fds.size(), 0);
  for (const auto end = Clock::now() + duration; Clock::now() < end;) {
    for (size_t i = 0; i < fds.size(); ++i) {
      const ssize_t moved =
          send(fds[i], frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL);
      if (moved > 0) sent[i] += static_cast<size_t>(moved);
    }
  }
  return static_cast<int>(fds.size());
}

int connectionChurn(const std::string& address, bool /*toHost*/,
                    std::chrono::milliseconds duration) {
  int made = 0;
  for (const auto end = Clock::now() + duration; Clock::now() < end;) {
    const int fd = ipc::wire::connectTo(address, std::chrono::milliseconds(0));
    if (fd >= 0) {
      close(fd);
      ++made;
    }
  }
  return made;
}

}  // namespace hostile
