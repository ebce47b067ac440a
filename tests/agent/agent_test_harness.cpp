/*
 * Helpers for agent tests on a real private bus. BusPair opens two private connections, one for
 * the caller and one for the agent. deliver() sends from the caller and pops the matching message
 * from the agent's queue. repliesTo() collects the agent's replies on the caller's side until a
 * marker call sent after them arrives, so messages from the agent to the caller must arrive in the
 * order they were sent. captureOutput swaps descriptors 1 and 2 for temporary files, and
 * resetAgentState clears the agent's globals between tests.
 */
#include "agent_test_harness.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "agent_state.h"
#include "child_process.h"
#include "link_seams.h"

namespace agenttest {
namespace {

constexpr char MARKER_INTERFACE[] = "test.agent.Marker";
constexpr char MARKER_MEMBER[] = "EndOfReplies";

// Pops messages from `connection` until `wanted` accepts one (returned)
// or 5 s pass (null). Rejected messages are dropped.
MessagePtr awaitMessage(DBusConnection *connection,
                        const std::function<bool(DBusMessage *)> &wanted) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    MessagePtr message(dbus_connection_pop_message(connection));
    // A popped message that is refused is dropped when `message` goes out of scope, and popping
    // goes on without blocking.
    if (message && wanted(message.get())) return message;
    // The socket is read only when the queue is empty, for at most 50 ms, so the deadline is
    // checked often.
    if (!message) dbus_connection_read_write(connection, 50);
  }
  return nullptr;
}

void closeBusConnection(DBusConnection *connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// A private connection to the bus at `address`, registered with it.
DBusConnection *openBusConnection(const std::string &address) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection *connection = dbus_connection_open_private(address.c_str(), &error);
  // dbus_bus_register gives the private connection its unique name, which deliver and repliesTo
  // use to address both ends.
  if (connection != nullptr && dbus_bus_register(connection, &error)) return connection;
  std::string reason = dbus_error_is_set(&error) ? error.message : "out of memory";
  dbus_error_free(&error);
  // The half-opened connection is closed before throwing.
  if (connection != nullptr) closeBusConnection(connection);
  throw std::runtime_error("cannot connect to the private bus: " + reason);
}

}  // namespace

Output captureOutput(const std::function<void()> &action) {
  testsupport::TempDir directory;
  std::string outPath = directory.file("out"), errPath = directory.file("err");
  // Flushing first keeps text buffered earlier from ending up in the capture files.
  fflush(stdout);
  fflush(stderr);
  int savedOut = dup(1), savedErr = dup(2);
  int outFile = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int errFile = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (savedOut < 0 || savedErr < 0 || outFile < 0 || errFile < 0) {
    throw std::runtime_error("cannot redirect the standard streams");
  }
  dup2(outFile, 1);
  dup2(errFile, 2);
  action();
  // Flushing again puts what the action left in the stdio buffers into the files before the
  // descriptors are restored.
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  for (int fd : {savedOut, savedErr, outFile, errFile}) close(fd);
  return {testsupport::readFile(outPath), testsupport::readFile(errPath)};
}

void resetAgentState() {
  free(passkey);
  passkey = nullptr;
  reply_delay = 0;
  reject_all = 0;
  stop_requested = 0;
  agent_terminated = 0;
  seams::reset();
}

BusPair::BusPair() {
  // A constructor that throws runs no destructor, so if the second connection fails the first is
  // closed by hand.
  caller_ = openBusConnection(bus_.address());
  try {
    agent_ = openBusConnection(bus_.address());
  } catch (...) {
    closeBusConnection(caller_);
    throw;
  }
}

BusPair::~BusPair() {
  closeBusConnection(agent_);
  closeBusConnection(caller_);
}

MessagePtr BusPair::deliver(DBusMessage *message) {
  // Addressing the agent's unique name makes the bus route the call to that connection.
  dbus_message_set_destination(message, dbus_bus_get_unique_name(agent_));
  dbus_uint32_t serial = 0;
  if (!dbus_connection_send(caller_, message, &serial)) return nullptr;
  dbus_connection_flush(caller_);
  // Serials are per sender, so the bus's own messages may share this one.
  std::string sender = dbus_bus_get_unique_name(caller_);
  return awaitMessage(agent_, [&](DBusMessage *received) {
    return dbus_message_get_serial(received) == serial &&
           sender == (dbus_message_get_sender(received) ? dbus_message_get_sender(received) : "");
  });
}

std::vector<MessagePtr> BusPair::repliesTo(dbus_uint32_t serial) {
  // Sent from the agent's connection after its replies, so the marker reaches the caller behind
  // them.
  MessagePtr marker(dbus_message_new_method_call(dbus_bus_get_unique_name(caller_), "/",
                                                 MARKER_INTERFACE, MARKER_MEMBER));
  // No reply is wanted, so the caller never has to answer the marker.
  dbus_message_set_no_reply(marker.get(), TRUE);
  dbus_connection_send(agent_, marker.get(), nullptr);
  dbus_connection_flush(agent_);

  std::string agentName = dbus_bus_get_unique_name(agent_);
  std::vector<MessagePtr> replies;
  MessagePtr end = awaitMessage(caller_, [&](DBusMessage *received) {
    // Only the marker ends the wait; every other message is refused, and matching replies are kept
    // on the side.
    if (dbus_message_is_method_call(received, MARKER_INTERFACE, MARKER_MEMBER)) return true;
    if (dbus_message_get_reply_serial(received) == serial &&
        dbus_message_get_sender(received) != nullptr &&
        agentName == dbus_message_get_sender(received)) {
      // An extra reference is taken because awaitMessage drops each refused message.
      replies.emplace_back(dbus_message_ref(received));
    }
    return false;
  });
  // Without the marker within 5 s the replies collected so far are not returned.
  if (!end) throw std::runtime_error("the end-of-replies marker did not arrive");
  return replies;
}

}  // namespace agenttest
