// Fuzz target: a service host's handling of one client connection.
//
// A real ipc::ServiceHost serves on a thread of this process, with the
// sample objects the test bed uses plus one that throws: handle 1 "echo",
// 2 "calc", 3 "mute" (empty descriptor, no codes), 4 a service that throws.
// Its manager socket leads nowhere, so it keeps retrying to register in the
// background and serves all the same. Each input is the byte stream of one
// fresh connection to the host's endpoint. The answers are checked against
// the protocol: only whole TRANSACTION_REPLY frames, one per transaction
// and in order, DEAD_OBJECT for unknown handles, the echo's exact bytes, a
// thrown exception turned into a failed transaction, and malformed input
// answered with BAD_PARCEL or TOO_LARGE as the last reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "SampleServices.h"
#include "TransactionProtocol.h"
#include "ipc/ServiceHost.h"
#include "support/socket_exchange.h"

namespace {

using fuzzsupport::check;
using ipc::wire::Frame;

enum Handle : uint32_t { kEcho = 1, kCalc, kMute, kThrowing };

// Code 1 runs out of memory, every other code fails unexpectedly.
class ThrowingService : public ipc::LocalBinder {
 public:
  ThrowingService() : LocalBinder(ipc::String16("fuzz.IThrowing")) {}

 protected:
  ipc::status_t onTransaction(uint32_t code, const ipc::Parcel&, ipc::Parcel*, uint32_t) override {
    if (code == 1) throw std::bad_alloc();
    throw std::runtime_error("service failure");
  }
};

ipc::ServiceHost* host = nullptr;

// Checks `reply` against `request`; false when it refused the request as
// malformed (the host then closes).
bool checkReply(const Frame& request, const Frame& reply) {
  check(reply.type == ipc::wire::kTransactionReply, "the host sent a frame that is not a reply");
  ipc::Parcel answer;
  ipc::status_t status = ipc::wire::decodeTransactionReply(reply.view(), &answer);
  ipc::wire::TransactionHeader header;
  ipc::Parcel data;
  if (ipc::wire::decodeTransaction(request.view(), &header, &data) != ipc::OK) {
    check(status == ipc::BAD_PARCEL, "a frame that is not a transaction was not refused");
    return false;
  }
  bool descriptorQuery = header.code == ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION;
  if (header.handle < kEcho || header.handle > kThrowing) {
    check(status == ipc::DEAD_OBJECT, "an unknown handle did not get DEAD_OBJECT");
  } else if (descriptorQuery) {
    check(status == ipc::OK, "a descriptor query failed");
  } else if (header.handle == kEcho) {
    check(status == ipc::OK && answer.dataSize() == data.dataSize() &&
              std::equal(data.data(), data.data() + data.dataSize(), answer.data()),
          "the echo did not answer with the bytes it was sent");
  } else if (header.handle == kThrowing) {
    check(status == (header.code == 1 ? ipc::NO_MEMORY : ipc::UNKNOWN_ERROR),
          "a thrown exception did not fail the transaction as documented");
  }
  check(status != ipc::OK || reply.payload.size() - 4 == answer.dataSize(),
        "an OK reply whose parcel is not the rest of the payload");
  return true;
}

void checkConversation(const std::vector<Frame>& requests, const std::vector<uint8_t>& answer) {
  std::vector<Frame> replies = fuzzsupport::answerFrames(answer);
  // One more reply than whole frames is the refusal of a bad header.
  check(replies.size() <= requests.size() + 1, "more replies than requests");
  for (size_t i = 0; i < replies.size(); ++i) {
    if (i < requests.size() && checkReply(requests[i], replies[i])) continue;
    ipc::Parcel ignored;
    ipc::status_t status = ipc::wire::decodeTransactionReply(replies[i].view(), &ignored);
    check(status == ipc::BAD_PARCEL || status == ipc::TOO_LARGE, "a refusal with a wrong status");
    check(i + 1 == replies.size(), "replies after the refusal of malformed input");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string nowhere = fuzzsupport::makeTemporaryDirectory("host-fuzz") + "/no-manager.socket";
  host = new ipc::ServiceHost(nowhere);
  // Unreachable manager: each service is kept for later registration
  // (NO_SERVICE_MANAGER), which is all the target needs.
  (void)host->addService(ipc::String16("echo"), ipc::make<sampleservices::EchoService>());
  (void)host->addService(ipc::String16("calc"), ipc::make<sampleservices::CalculatorService>());
  (void)host->addService(ipc::String16("mute"), ipc::make<sampleservices::SilentService>(""));
  (void)host->addService(ipc::String16("throwing"), ipc::make<ThrowingService>());
  // A host that cannot serve fails every input's exchange, which says so.
  fuzzsupport::runInBackground([] { (void)host->serve(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = fuzzsupport::connectWhenReady(host->endpoint());
  std::vector<Frame> requests = fuzzsupport::wholeFrames(data, size);
  checkConversation(requests, fuzzsupport::exchange(fd, data, size));
  return 0;
}
