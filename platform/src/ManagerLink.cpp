#include "ManagerLink.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
  const uint64_t id = nextId_++;
  names_.push_back({registration, id});
  reported_ = false;
  if (connection_ == nullptr) {
    // connect() sends every name kept, this one included.
    if (!connect(deadline)) return NO_SERVICE_MANAGER;
  } else {
    send(names_.back());
    loop_.sendQueued(*connection_);
  }
  if (connection_ == nullptr) return NO_SERVICE_MANAGER;  // it broke at once: kept for later
  awaited_ = id;
  awaitedAnswer_.reset();
  const status_t waited =
      loop_.serveUntil(*connection_, deadline, [this] { return awaitedAnswer_.has_value(); });
  awaited_ = 0;  // an answer that comes later is acted on then
  const status_t status = awaitedAnswer_.value_or(waited);
  if (isRefusal(status)) return status;
  // A link that broke or stalled is repaired by keepUp(); the name waits.
  return status == OK ? OK : NO_SERVICE_MANAGER;
}

void ManagerLink::keepUp(std::function<void()> onRegistered) {
  keepingUp_ = true;
  onRegistered_ = std::move(onRegistered);
  reported_ = false;
  if (connection_ == nullptr) {
    scheduleConnect(Clock::now());
  } else {
    reportIfRegistered();
  }
}

bool ManagerLink::connect(Deadline deadline) {
  int fd = connectNonBlocking(socketPath_);
  while (fd == -EAGAIN && Clock::now() < deadline &&
         loop_.sleepUntil(std::min(deadline, deadlineIn(kConnectRetry)))) {
    fd = connectNonBlocking(socketPath_);
  }
  if (fd >= 0) connection_ = loop_.adopt(fd, this);
  if (connection_ == nullptr) {
    if (keepingUp_) scheduleConnect(Clock::now() + kRetryInterval);
    return false;
  }
  for (const Name& name : names_) send(name);
  loop_.sendQueued(*connection_);
  reportIfRegistered();  // with no name to register
  return connection_ != nullptr;
}

void ManagerLink::send(const Name& name) {
  appendRegisterRequest(name.registration, &connection_->outgoing());
  pending_.push_back(name.id);
}

void ManagerLink::scheduleConnect(Deadline when) {
  if (retryScheduled_) return;
  retryScheduled_ = true;
  loop_.schedule(when, [this] {
    retryScheduled_ = false;
    if (connection_ == nullptr) connect(Deadline());
  });
}

status_t ManagerLink::onFrame(Connection& /*connection*/, const FrameView& frame) {
  // The manager sends nothing but answers, one per request, in order.
  if (pending_.empty() || frame.type != kManagerReply) return BAD_PARCEL;
  const uint64_t id = pending_.front();
  pending_.pop_front();
  answered(id, decodeStatusReply(frame));
  return OK;
}

void ManagerLink::answered(uint64_t id, status_t status) {
  auto name =
      std::find_if(names_.begin(), names_.end(), [id](const Name& n) { return n.id == id; });
  if (name == names_.end()) return;
  if (id == awaited_) {
    awaitedAnswer_ = status;
  } else if (status != OK) {
    aerr << "service host: the manager refused a name: " << static_cast<int>(status) << " "
         << statusName(status) << endl;
  }
  if (isRefusal(status)) {
    names_.erase(name);  // for good: it is never sent again
  } else {
    name->registered = status == OK;
  }
  reportIfRegistered();
}

void ManagerLink::reportIfRegistered() {
  if (!keepingUp_ || reported_ || connection_ == nullptr || !onRegistered_) return;
  if (!std::all_of(names_.begin(), names_.end(), [](const Name& n) { return n.registered; })) {
    return;
  }
  reported_ = true;
  onRegistered_();
}

void ManagerLink::appendStatusFrame(status_t /*status*/, std::vector<uint8_t>* /*out*/) {
  // The manager never waits for anything from a host: nothing to tell it.
}

void ManagerLink::onClosed(Connection& /*connection*/, const CloseEvent& /*why*/) {
  connection_ = nullptr;
  pending_.clear();
  for (Name& name : names_) name.registered = false;
  reported_ = false;
  // The manager went away (or restarted): try again at once, then every
  // kRetryInterval.
  if (keepingUp_) scheduleConnect(Clock::now());
}

}  // namespace ipc::wire
