// Fuzz target: the service manager's handling of one client connection.
//
// The real ManagerServer runs its event loop on a thread of this process,
// listening on a socket in a temporary directory. Each input is sent as the
// byte stream of one fresh connection, which is then shut down for writing;
// the manager frames it, decodes the requests, answers and closes. Besides
// the sanitizers, the answers are checked against the protocol: only whole
// REPLY frames, at most one per request and in order, each of the kind its
// request calls for, and nothing after a refusal of malformed input.
//
// Every input frame is also handed to the client's reply decoders, which
// must cope with whatever a broken manager might send.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ManagerProtocol.h"
#include "ManagerServer.h"
#include "TransactionProtocol.h"
#include "WireFormat.h"
#include "support/socket_exchange.h"

namespace {

using fuzzsupport::check;
using ipc::wire::Frame;

std::string socketPath;

// The status word every manager reply starts with.
ipc::status_t replyStatus(const Frame& reply) {
  check(reply.type == ipc::wire::kManagerReply, "the manager sent a frame that is not a REPLY");
  check(reply.payload.size() >= 4, "a REPLY without a status");
  return static_cast<ipc::status_t>(ipc::wire::loadLittleEndian32(reply.payload.data()));
}

void checkListReply(const Frame& reply) {
  std::vector<ipc::String16> names;
  bool more = false;
  check(ipc::wire::decodeListReply(reply.view(), &names, &more) == ipc::OK, "a LIST reply that does not parse");
  for (size_t i = 1; i < names.size(); ++i) check(names[i - 1] < names[i], "LIST names out of order");
}

// Checks that `reply` is an answer `request` may get; returns false when
// the reply refused the request as malformed (the manager then closes).
bool checkAnswer(const Frame& request, const Frame& reply) {
  ipc::status_t status = replyStatus(reply);
  if (status == ipc::BAD_PARCEL) return false;
  switch (request.type) {
    case ipc::wire::kRegisterRequest:
      check(status == ipc::OK || status == ipc::BAD_VALUE, "unexpected REGISTER status");
      check(status != ipc::OK || reply.payload.size() == 4, "a REGISTER reply with a body");
      break;
    case ipc::wire::kLookupRequest: {
      ipc::wire::Location location;
      check(status == ipc::OK || status == ipc::NAME_NOT_FOUND, "unexpected LOOKUP status");
      check(ipc::wire::decodeLookupReply(reply.view(), &location) == status, "a LOOKUP reply that does not parse");
      check(status != ipc::OK || !location.endpoint.empty(), "a LOOKUP found an empty endpoint");
      break;
    }
    case ipc::wire::kListRequest:
      check(status == ipc::OK, "unexpected LIST status");
      checkListReply(reply);
      break;
    default:
      check(false, "a frame of unknown type was answered as if known");
  }
  return true;
}

void checkConversation(const std::vector<Frame>& requests, const std::vector<uint8_t>& answer) {
  std::vector<Frame> replies = fuzzsupport::answerFrames(answer);
  // One more reply than whole requests is the refusal of a bad header.
  check(replies.size() <= requests.size() + 1, "more replies than requests");
  for (size_t i = 0; i < replies.size(); ++i) {
    bool accepted = i < requests.size() && checkAnswer(requests[i], replies[i]);
    if (!accepted) {
      ipc::status_t status = replyStatus(replies[i]);
      check(status == ipc::BAD_PARCEL || status == ipc::TOO_LARGE, "a refusal with a wrong status");
      check(i + 1 == replies.size(), "replies after the refusal of malformed input");
    }
  }
}

void decodeAsReplies(const Frame& frame) {
  // Only that they survive any bytes counts here, not what they make of them.
  ipc::wire::Location location;
  (void)ipc::wire::decodeLookupReply(frame.view(), &location);
  std::vector<ipc::String16> names;
  bool more = false;
  (void)ipc::wire::decodeListReply(frame.view(), &names, &more);
  ipc::Parcel reply;
  (void)ipc::wire::decodeTransactionReply(frame.view(), &reply);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  socketPath = fuzzsupport::makeTemporaryDirectory("manager-fuzz") + "/manager.socket";
  int neverReadable[2];
  check(pipe(neverReadable) == 0, "cannot make a pipe");
  // Verbose, so that the logging of lookups and listings runs too.
  auto* server = new ipcmanager::ManagerServer(socketPath, true, ipc::wire::ServingLimits());
  check(server->start(), "the service manager does not start");
  fuzzsupport::runInBackground([server, stopFd = neverReadable[0]] {
    check(server->run(stopFd) == ipc::OK, "the manager's event loop failed");
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Frame> requests = fuzzsupport::wholeFrames(data, size);
  for (const Frame& frame : requests) decodeAsReplies(frame);
  int fd = fuzzsupport::connectWhenReady(socketPath);
  checkConversation(requests, fuzzsupport::exchange(fd, data, size));
  return 0;
}
