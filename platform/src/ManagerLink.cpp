#include "ManagerLink.h"

#include <sys/socket.h>

#include <cerrno>

#include "ipc/TextOutput.h"

namespace ipc::wire {

namespace {

// A refusal is final: retrying the same registration cannot succeed.
bool isRefusal(status_t status) {
  return status == PERMISSION_DENIED || status == ALREADY_EXISTS || status == BAD_VALUE;
}

}  // namespace

status_t ManagerLink::sendRegistration(const Registration& registration) {
  Frame reply;
  status_t status = channel_.call(encodeRegisterRequest(registration), kManagerReply, &reply);
  return status == OK ? decodeStatusReply(reply) : status;
}

status_t ManagerLink::registerName(const Registration& registration) {
  if (!connected() && channel_.open(socketPath_, kReplyTimeout) != OK) {
    registrations_.push_back(registration);
    return NO_SERVICE_MANAGER;
  }
  status_t status = sendRegistration(registration);
  if (isRefusal(status)) return status;
  registrations_.push_back(registration);
  // A link that broke during the call is repaired by maintain().
  return status == OK ? OK : NO_SERVICE_MANAGER;
}

void ManagerLink::onReadable() {
  uint8_t discard[256];
  ssize_t received = recv(channel_.fd(), discard, sizeof discard, MSG_DONTWAIT);
  if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
    channel_.close();
    nextAttempt_ = std::chrono::steady_clock::now();
  }
}

bool ManagerLink::maintain() {
  if (connected() || std::chrono::steady_clock::now() < nextAttempt_) return false;
  nextAttempt_ = std::chrono::steady_clock::now() + kRetryInterval;
  if (channel_.open(socketPath_, kReplyTimeout) != OK) return false;
  reregisterAll();
  return connected();
}

void ManagerLink::reregisterAll() {
  for (const auto& registration : registrations_) {
    status_t status = sendRegistration(registration);
    if (status != OK) {
      aerr << "service host: registering a name again failed: " << static_cast<int>(status) << " "
           << statusName(status) << endl;
    }
    if (!connected()) return;  // the manager went away again; retry later
  }
}

int ManagerLink::msUntilRetry() const {
  if (connected()) return -1;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      nextAttempt_ - std::chrono::steady_clock::now());
  return wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
}

}  // namespace ipc::wire
