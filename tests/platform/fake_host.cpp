/*
 * Runs a scripted listener on its own thread. The constructor opens the listening socket and a
 * stop pipe, then run() accepts one connection at a time and serve() decodes its frames, handing
 * each transaction to the script and sending back the bytes it returns. Every wait goes through
 * waitReadable(), which also watches the pipe, so the byte stop() writes ends both loops before
 * stop() joins and closes the descriptors.
 */
#include "fake_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "UnixSocket.h"

namespace platformtest {

FakeHost::FakeHost(std::string address, Script script)
    : address_(std::move(address)), script_(std::move(script)) {
  listener_ = ipc::wire::listenOn(address_, 16);
  int pipeFds[2];
  // The destructor does not run for a constructor that throws, so the listener must be closed
  // here.
  if (listener_ < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (listener_ >= 0) close(listener_);
    throw std::runtime_error("cannot listen at " + address_);
  }
  stopRead_ = pipeFds[0];
  stopWrite_ = pipeFds[1];
  thread_ = std::thread([this] { run(); });
}

void FakeHost::stop() {
  // Once the thread is joined, a later call (from the destructor) returns here.
  if (!thread_.joinable()) return;
  char byte = 0;
  if (write(stopWrite_, &byte, 1) != 1) throw std::runtime_error("cannot stop the fake host");
  thread_.join();
  for (int fd : {listener_, stopRead_, stopWrite_}) close(fd);
}

FakeHost::Bytes FakeHost::answer(int32_t host, const ipc::wire::TransactionHeader& header) {
  ipc::Parcel reply;
  reply.writeInt32(host);
  reply.writeInt32(static_cast<int32_t>(header.handle));
  return ipc::wire::encodeTransactionReply(ipc::OK, reply);
}

bool FakeHost::waitReadable(int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stopRead_, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
  }
  // The stop byte is never read, so every later wait also reports a stop.
  return (fds[1].revents & POLLIN) == 0;
}

void FakeHost::run() {
  for (int connection = 0; waitReadable(listener_); ++connection) {
    int fd = ipc::wire::acceptFrom(listener_);
    if (fd < 0) return;
    ++accepted_;
    const bool goOn = serve(fd, connection);
    close(fd);
    if (!goOn) return;
  }
}

bool FakeHost::serve(int fd, int connection) {
  ipc::wire::FrameDecoder decoder;
  ipc::wire::Frame frame;
  for (int transaction = 0;;) {
    while (decoder.next(&frame) == ipc::wire::FrameDecoder::Result::kFrame) {
      ipc::wire::TransactionHeader header;
      ipc::Parcel data;
      // A malformed transaction drops only this connection; the host keeps accepting.
      if (ipc::wire::decodeTransaction(frame, &header, &data) != ipc::OK) return true;
      const Bytes reply = script_(connection, transaction++, header);
      if (send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
        return true;
      }
    }
    if (!waitReadable(fd)) return false;
    const ssize_t got = recv(fd, decoder.writableSpace(4096), 4096, 0);
    // Zero means the peer closed its end.
    if (got <= 0) return true;
    decoder.commit(static_cast<size_t>(got));
  }
}

}  // namespace platformtest
