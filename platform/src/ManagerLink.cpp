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

status_t ManagerLink::registerName(const Registration& registration, bool mayWait) {
  const Deadline deadline = deadlineIn(kReplyTimeout);
  const uint64_t id = nextId_++;
  names_.push_back({registration, id});
  reported_ = false;
  if (!mayWait || awaited_ != 0) {
    // The loop serves: its answer is acted on when it comes.
    if (connection_ != nullptr) {
      send(names_.back());
      loop_.sendQueued(*connection_);
    } else if (keepingUp_) {
      scheduleConnect(Clock::now());  // connect() sends every name kept, this one included
    }
    return NO_SERVICE_MANAGER;
  }
  status_t loopFailure = OK;
  const std::optional<status_t> answer = awaitAnswer(id, deadline, &loopFailure);
  if (!answer) return loopFailure != OK ? loopFailure : NO_SERVICE_MANAGER;
  if (isRefusal(*answer)) return *answer;
  // A link that broke or stalled is repaired by keepUp(); the name waits.
  return *answer == OK ? OK : NO_SERVICE_MANAGER;
}

std::optional<status_t> ManagerLink::awaitAnswer(uint64_t id, Deadline deadline,
                                                 status_t* loopFailure) {
  bool retrying = false;
  if (connection_ != nullptr) {
    send(names_.back());
    loop_.sendQueued(*connection_);
  } else {
    // connect() sends every name kept, this one included.
    const int result = connect();
    if (result != 0 && result != -EAGAIN) return std::nullopt;
    retrying = result == -EAGAIN;
  }
  if (connection_ == nullptr && !retrying) return std::nullopt;  // it broke at once: kept for later
  awaited_ = id;
  awaitedAnswer_.reset();
  if (retrying) retryWhileAwaited(id, deadline);
  const TaskId deadlineTask = loop_.schedule(deadline, [this, id] {
    if (awaited_ == id) loop_.stop();
  });
  // answered(), onClosed(), the deadline or stop() end it.
  *loopFailure = loop_.run();
  loop_.cancel(deadlineTask);
  awaited_ = 0;  // an answer that comes later is acted on then
  return awaitedAnswer_;
}

void ManagerLink::retryWhileAwaited(uint64_t id, Deadline deadline) {
  loop_.schedule(std::min(deadline, deadlineIn(kConnectRetry)), [this, id, deadline] {
    if (awaited_ != id || connection_ != nullptr) return;
    const int result = Clock::now() < deadline ? connect() : -ETIMEDOUT;
    if (result == -EAGAIN) {
      retryWhileAwaited(id, deadline);
    } else if (result != 0 || connection_ == nullptr) {
      loop_.stop();  // no answer can come
    }
  });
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

int ManagerLink::connect() {
  const int fd = connectNonBlocking(socketPath_);
  if (fd >= 0) connection_ = loop_.adopt(fd, this);
  if (connection_ == nullptr) {
    if (keepingUp_) scheduleConnect(Clock::now() + kRetryInterval);
    return fd < 0 ? fd : -EIO;  // the loop cannot watch it
  }
  for (const Name& name : names_) send(name);
  loop_.sendQueued(*connection_);
  reportIfRegistered();  // with no name to register
  // A link that broke at once is retried from onClosed().
  return connection_ != nullptr ? 0 : -ECONNRESET;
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
    // A failure schedules the next attempt itself.
    if (connection_ == nullptr) (void)connect();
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
    loop_.stop();  // ends awaitAnswer()'s run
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
  if (awaited_ != 0) loop_.stop();  // its answer cannot come now
  pending_.clear();
  for (Name& name : names_) name.registered = false;
  reported_ = false;
  // The manager went away (or restarted): try again at once, then every
  // kRetryInterval.
  if (keepingUp_) scheduleConnect(Clock::now());
}

}  // namespace ipc::wire
