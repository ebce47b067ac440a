// A scripted stand-in for a service host at an address the test chooses:
// it accepts one connection at a time and answers each transaction with
// whatever bytes the script returns. Lets a test end a host and start
// another at the very same endpoint, or make a host send garbage, which
// real hosts never do.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TransactionProtocol.h"

namespace platformtest {

class FakeHost {
 public:
  using Bytes = std::vector<uint8_t>;
  // The reply to the transaction `header`, the `transaction`-th (from 0)
  // on the host's `connection`-th (from 0) accepted connection.
  using Script =
      std::function<Bytes(int connection, int transaction, const ipc::wire::TransactionHeader& header)>;

  // Listens at `address` (an abstract one, "@..."); throws when it cannot.
  FakeHost(std::string address, Script script);
  ~FakeHost() { stop(); }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Closes the listening socket and the open connection, as a host that
  // exits does. Returns once they are closed.
  void stop();
  // Connections accepted so far.
  int connections() const { return accepted_; }

  // A well-formed OK reply carrying `host` and the handle it was sent to.
  static Bytes answer(int32_t host, const ipc::wire::TransactionHeader& header);

 private:
  void run();
  // Serves `fd` until the peer closes it or stop(); false on stop().
  bool serve(int fd, int connection);
  // Waits until `fd` is readable; false when stop() was called.
  bool waitReadable(int fd);

  const std::string address_;
  const Script script_;
  int listener_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace platformtest
