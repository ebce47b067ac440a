// One client connection to a service host, shared by every proxy in the
// process whose objects live at that host's endpoint (the host tells its
// objects apart by the handle each transaction frame carries).
//
// One transaction at a time travels on the connection: a caller holds the
// connection from sending its request until it has read the reply, so the
// host's in-order replies always reach the caller that asked. A caller
// waits for its turn and its reply until one deadline of its own.
//
// The connection ends in one of two ways:
//   dead   the host has gone (the socket was refused, closed or reset);
//          every later transaction fails with DEAD_OBJECT at once.
//   spent  a reply did not come in time or was malformed; the byte stream
//          can no longer be trusted, so the socket is closed, but the host
//          may be alive and a proxy may open a new connection to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FrameChannel.h"
#include "TransactionProtocol.h"

namespace ipc::wire {

class HostConnection {
 public:
  enum class State { kOpen, kSpent, kDead };

  // What became of one transaction. `sent` is false when the request
  // provably never reached the host (so the caller may send it again on
  // another connection without running it twice); `stale` when the
  // connection had ended before this transaction, which was not tried.
  struct Outcome {
    status_t status = OK;
    bool sent = false;
    bool stale = false;
  };

  // A connection to `endpoint` in *connection, and OK; or DEAD_OBJECT when
  // nothing listens there, or another failure status (see FrameChannel).
  [[nodiscard]] static status_t open(const std::string& endpoint, Deadline deadline,
                                     std::shared_ptr<HostConnection>* connection);

  explicit HostConnection(std::string endpoint) : endpoint_(std::move(endpoint)) {}
  HostConnection(const HostConnection&) = delete;
  HostConnection& operator=(const HostConnection&) = delete;

  const std::string& endpoint() const { return endpoint_; }
  // May be read without waiting for a transaction in progress.
  State state() const { return state_.load(std::memory_order_acquire); }

  // Sends the transaction and waits for its reply, which fills `reply` on
  // OK; TIMED_OUT once `deadline` passes, waiting for the turn included.
  // Thread-safe.
  Outcome transact(const TransactionHeader& header, const Parcel& data, Parcel* reply,
                   Deadline deadline);

 private:
  Outcome exchange(const TransactionHeader& header, const Parcel& data, Parcel* reply,
                   Deadline deadline);
  // Records why the connection can no longer be used and returns `status`.
  status_t end(status_t status);
  // Waits until no other transaction holds the connection, then holds it;
  // false once `deadline` passes first. A condition variable rather than
  // std::timed_mutex: some C++ libraries cannot build a timed lock on the
  // steady clock under ThreadSanitizer, and others hide it from it.
  bool takeTurn(Deadline deadline);
  void endTurn();

  const std::string endpoint_;
  std::mutex turnMutex_;
  std::condition_variable turnEnded_;
  bool inTurn_ = false;           // a transaction holds the connection; guarded by turnMutex_
  FrameChannel channel_;          // used only by the transaction holding the connection
  std::vector<uint8_t> request_;  // reused frame buffer; likewise
  Frame answer_;                  // likewise
  std::atomic<State> state_{State::kOpen};
  status_t endedWith_ = OK;  // why it left kOpen; likewise
};

}  // namespace ipc::wire
