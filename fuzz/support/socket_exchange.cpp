/*
 * Helpers the socket-based fuzz targets share: a fresh temporary directory, a detached thread, a
 * connect retried until the server listens, and exchange, which streams one input into a connected
 * socket while collecting everything the server sends until it closes. wholeFrames cuts bytes into
 * frames with the wire FrameDecoder, and answerFrames also requires that no partial frame trails
 * them.
 */
#include "support/socket_exchange.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "UnixSocket.h"

namespace fuzzsupport {

namespace {

// A server that stays silent this long during exchange fails the check.
constexpr int kExchangeTimeoutMs = 10000;
constexpr auto kConnectPatience = std::chrono::seconds(5);

// Writes what the socket takes now; false when the peer has gone.
bool writeSome(int fd, const uint8_t* data, size_t size, size_t* written) {
  // MSG_NOSIGNAL turns a vanished peer into an error instead of SIGPIPE, and MSG_DONTWAIT turns a
  // full buffer into EAGAIN, which still counts as writable.
  ssize_t sent = send(fd, data + *written, size - *written, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (sent > 0) *written += static_cast<size_t>(sent);
  return sent >= 0 || errno == EAGAIN || errno == EINTR;
}

// Appends what the socket holds now; false at the end of the stream.
bool readSome(int fd, std::vector<uint8_t>* received) {
  uint8_t chunk[65536];
  ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got > 0) received->insert(received->end(), chunk, chunk + got);
  // A zero return is the end of the stream and stops reading, as does any error other than EAGAIN
  // or EINTR.
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
}

}  // namespace

std::string makeTemporaryDirectory(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; mkdtemp fills in the six X's in place, so pattern becomes the
  // path it created.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  check(mkdtemp(pattern.data()) != nullptr, "cannot make a temporary directory");
  return pattern;
}

void runInBackground(std::function<void()> loop) { std::thread(std::move(loop)).detach(); }

int connectWhenReady(const std::string& address) {
  auto giveUpAt = std::chrono::steady_clock::now() + kConnectPatience;
  while (true) {
    int fd = ipc::wire::connectTo(address, std::chrono::milliseconds(kExchangeTimeoutMs));
    if (fd >= 0) return fd;
    check(std::chrono::steady_clock::now() < giveUpAt, "the server does not accept connections");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<uint8_t> exchange(int fd, const uint8_t* data, size_t size) {
  std::vector<uint8_t> received;
  size_t written = 0;
  bool writing = true;
  bool reading = true;
  while (reading) {
    // Shutting the write half once everything is sent lets the server see the end of its input; an
    // empty input does this on the first pass.
    if (writing && written == size) {
      shutdown(fd, SHUT_WR);
      writing = false;
    }
    pollfd entry{fd, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0};
    int ready = poll(&entry, 1, kExchangeTimeoutMs);
    check(ready != 0, "the server neither answered nor closed the connection in time");
    if (ready < 0) continue;  // EINTR
    // A server that closes early makes further writes fail; what it sent
    // before closing is still read.
    if (writing && (entry.revents & POLLOUT) && !writeSome(fd, data, size, &written)) {
      writing = false;
    }
    if (entry.revents & (POLLIN | POLLHUP | POLLERR)) reading = readSome(fd, &received);
  }
  close(fd);
  return received;
}

// Stops at the first result other than kFrame, so a trailing partial frame is left out.
std::vector<ipc::wire::Frame> wholeFrames(const uint8_t* bytes, size_t size) {
  ipc::wire::FrameDecoder decoder;
  decoder.append(bytes, size);
  std::vector<ipc::wire::Frame> frames;
  ipc::wire::Frame frame;
  while (decoder.next(&frame) == ipc::wire::FrameStatus::kFrame) frames.push_back(frame);
  return frames;
}

std::vector<ipc::wire::Frame> answerFrames(const std::vector<uint8_t>& answer) {
  std::vector<ipc::wire::Frame> frames = wholeFrames(answer.data(), answer.size());
  size_t frameBytes = 0;
  // Two frames with payloads of 4 and 10 bytes cover 2 * kFrameHeaderSize + 14 bytes; any answer
  // bytes beyond that fail the check.
  for (const auto& frame : frames) frameBytes += ipc::wire::kFrameHeaderSize + frame.payload.size();
  check(frameBytes == answer.size(), "the server's answer is not a sequence of whole frames");
  return frames;
}

}  // namespace fuzzsupport
