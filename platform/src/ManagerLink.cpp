#include "ManagerLink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "FrameChannel.h"
#include "UnixSocket.h"
#include "ipc/TextOutput.h"

namespace ipc::wire {

namespace {

// A refusal is final: sending the same registration again cannot succeed.
bool isRefusal(status_t status) {
  return status == PERMISSION_DENIED || status == ALREADY_EXISTS || status == BAD_VALUE;
}

}  // namespace

status_t ManagerLink::registerName(const Registration& registration) {
  const Deadline deadline = deadlineIn(kReplyTimeout);
  registrations_.push_back(registration);
  if (connection_ == nullptr) {
    // connect() sends every remembered registration, this one included.
    if (!connect(true, deadline)) return NO_SERVICE_MANAGER;
    pending_.back().ticket = nextTicket_;
  } else {
    send(registration, nextTicket_);
  }
  const uint64_t ticket = nextTicket_++;
  loop_.sendQueued(*connection_);
  if (connection_ == nullptr) return NO_SERVICE_MANAGER;  // it broke at once: kept for later
  const status_t waited =
      loop_.serveUntil(*connection_, deadline, [&] { return answers_.count(ticket) != 0; });
  auto answer = answers_.find(ticket);
  const status_t status = answer != answers_.end() ? answer->second : waited;
  if (answer != answers_.end()) answers_.erase(answer);
  if (isRefusal(status)) {
    forget(registration.name);
    return status;
  }
  // A link that broke or stalled is repaired by keepUp(); the name waits.
  return status == OK ? OK : NO_SERVICE_MANAGER;
}

void ManagerLink::keepUp() {
  keepingUp_ = true;
  if (connection_ == nullptr) scheduleConnect(Clock::now());
}

bool ManagerLink::connect(bool blocking, Deadline deadline) {
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  const int fd = blocking ? connectTo(socketPath_, std::max(wait, std::chrono::milliseconds(1)))
                          : connectNonBlocking(socketPath_);
  if (fd < 0 || (blocking && !setNonBlocking(fd))) {
    if (fd >= 0) ::close(fd);
    if (keepingUp_) scheduleConnect(Clock::now() + kRetryInterval);
    return false;
  }
  connection_ = loop_.adopt(fd, this);
  if (connection_ == nullptr) {
    if (keepingUp_) scheduleConnect(Clock::now() + kRetryInterval);
    return false;
  }
  for (const Registration& registration : registrations_) send(registration, 0);
  loop_.sendQueued(*connection_);
  return connection_ != nullptr;
}

void ManagerLink::send(const Registration& registration, uint64_t ticket) {
  appendRegisterRequest(registration, &connection_->replies());
  pending_.push_back({registration.name, ticket});
}

void ManagerLink::scheduleConnect(Deadline when) {
  if (retryScheduled_) return;
  retryScheduled_ = true;
  loop_.schedule(when, [this] {
    retryScheduled_ = false;
    if (connection_ == nullptr) connect(false, Deadline());
  });
}

void ManagerLink::forget(const String16& name) {
  for (auto entry = registrations_.begin(); entry != registrations_.end(); ++entry) {
    if (entry->name == name) {
      registrations_.erase(entry);
      return;
    }
  }
}

status_t ManagerLink::onFrame(Connection& /*connection*/, const FrameView& frame) {
  // The manager sends nothing but answers, one per request, in order.
  if (pending_.empty() || frame.type != kManagerReply) return BAD_PARCEL;
  const Pending answered = pending_.front();
  pending_.pop_front();
  const status_t status = decodeStatusReply(frame);
  if (answered.ticket != 0) {
    answers_[answered.ticket] = status;
  } else if (status != OK) {
    aerr << "service host: registering a name again failed: " << static_cast<int>(status) << " "
         << statusName(status) << endl;
  }
  return OK;
}

void ManagerLink::appendStatusFrame(status_t /*status*/, std::vector<uint8_t>* /*out*/) {
  // The manager never waits for anything from a host: nothing to tell it.
}

void ManagerLink::onClosed(Connection& /*connection*/, const CloseEvent& /*why*/) {
  connection_ = nullptr;
  pending_.clear();
  // The manager went away (or restarted): try again at once, then every
  // kRetryInterval.
  if (keepingUp_) scheduleConnect(Clock::now());
}

}  // namespace ipc::wire
