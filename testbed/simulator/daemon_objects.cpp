/*
 * Serves the simulated daemon's manager and adapter objects on a libdbus connection. publish()
 * registers both paths with static vtables. Their handlers recover the DaemonObjects from the
 * user-data pointer and route each call by interface and member to one answer method. Every answer
 * checks the argument signature and may refuse according to the configured set. Each reply goes
 * through sendTraced, which prints, sends, flushes and releases it. The registered agent is
 * remembered so that UnregisterAgent can be checked against it.
 */
#include "daemon_objects.h"

#include <cstdio>
#include <string>
#include <utility>

#include "daemon_names.h"
#include "message_text.h"

namespace simulator {
namespace {

DBusMessage* newError(DBusMessage* call, const char* name, const std::string& text) {
  return dbus_message_new_error(call, name, text.c_str());
}

DBusMessage* newPathReply(DBusMessage* call, const char* path) {
  DBusMessage* reply = dbus_message_new_method_return(call);
  if (reply == nullptr) return nullptr;
  // append_args takes the address of the string pointer. On failure the half-built reply is
  // released, so callers see either a whole reply or null.
  if (!dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    dbus_message_unref(reply);
    return nullptr;
  }
  return reply;
}

// Example: a FindAdapter with no arguments gets InvalidArguments with "Expected arguments of
// signature (s), got " followed by the empty actual signature.
DBusMessage* wrongArguments(DBusMessage* call, const char* expectedSignature) {
  return newError(call, kErrorInvalidArguments,
                  std::string("Expected arguments of signature ") + expectedSignature + ", got " +
                      dbus_message_get_signature(call));
}

const char* senderOf(DBusMessage* call) {
  const char* sender = dbus_message_get_sender(call);
  // A message may carry no sender; returning "" lets callers build a std::string from the result.
  return sender ? sender : "";
}

}  // namespace

DaemonObjects::DaemonObjects(DBusConnection* connection, std::set<std::string> refusedMethods,
                             std::function<void(const AgentAddress&)> onAgentAnnounced)
    : connection_(connection),
      refusedMethods_(std::move(refusedMethods)),
      onAgentAnnounced_(std::move(onAgentAnnounced)) {}

DaemonObjects::~DaemonObjects() {
  // Only undoes a publish() that registered both paths.
  if (!published_) return;
  dbus_connection_unregister_object_path(connection_, kManagerPath);
  dbus_connection_unregister_object_path(connection_, kAdapterPath);
}

bool DaemonObjects::publish() {
  // Static so the tables outlive the registrations; only the message function is set, with no
  // unregister callback.
  static const DBusObjectPathVTable managerTable = {
      nullptr, &DaemonObjects::dispatchManager, nullptr, nullptr, nullptr, nullptr};
  static const DBusObjectPathVTable adapterTable = {
      nullptr, &DaemonObjects::dispatchAdapter, nullptr, nullptr, nullptr, nullptr};
  if (!dbus_connection_register_object_path(connection_, kManagerPath, &managerTable, this)) {
    return false;
  }
  // If the adapter path fails, the manager path is withdrawn again, leaving the connection as it
  // was and published_ false.
  if (!dbus_connection_register_object_path(connection_, kAdapterPath, &adapterTable, this)) {
    dbus_connection_unregister_object_path(connection_, kManagerPath);
    return false;
  }
  published_ = true;
  return true;
}

DBusHandlerResult DaemonObjects::dispatchManager(DBusConnection*, DBusMessage* call, void* self) {
  auto* objects = static_cast<DaemonObjects*>(self);
  if (dbus_message_is_method_call(call, kManagerInterface, "DefaultAdapter")) {
    return objects->answerDefaultAdapter(call);
  }
  if (dbus_message_is_method_call(call, kManagerInterface, "FindAdapter")) {
    return objects->answerFindAdapter(call);
  }
  // Unmatched calls are left to libdbus's other handlers and its default handling.
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult DaemonObjects::dispatchAdapter(DBusConnection*, DBusMessage* call, void* self) {
  auto* objects = static_cast<DaemonObjects*>(self);
  if (dbus_message_is_method_call(call, kAdapterInterface, "RegisterAgent")) {
    return objects->answerRegisterAgent(call);
  }
  if (dbus_message_is_method_call(call, kAdapterInterface, "UnregisterAgent")) {
    return objects->answerUnregisterAgent(call);
  }
  if (dbus_message_is_method_call(call, kAdapterInterface, "CreatePairedDevice")) {
    return objects->answerCreatePairedDevice(call);
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult DaemonObjects::answerDefaultAdapter(DBusMessage* call) {
  // A signature of "" accepts only a call with no arguments; the trace names that expectation
  // "()".
  if (!dbus_message_has_signature(call, "")) return sendTraced(call, wrongArguments(call, "()"));
  return sendTraced(call, newPathReply(call, kAdapterPath));
}

DBusHandlerResult DaemonObjects::answerFindAdapter(DBusMessage* call) {
  const char* pattern = nullptr;
  if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &pattern, DBUS_TYPE_INVALID)) {
    return sendTraced(call, wrongArguments(call, "(s)"));
  }
  std::string wanted = pattern;
  // Either the bare adapter name or its full path finds the adapter, and both are answered with
  // the path.
  if (wanted != kAdapterName && wanted != kAdapterPath) {
    return sendTraced(call, newError(call, kErrorNoSuchAdapter, "No such adapter: " + wanted));
  }
  return sendTraced(call, newPathReply(call, kAdapterPath));
}

DBusHandlerResult DaemonObjects::answerRegisterAgent(DBusMessage* call) {
  const char* path = nullptr;
  const char* capability = nullptr;
  if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_STRING,
                             &capability, DBUS_TYPE_INVALID)) {
    return sendTraced(call, wrongArguments(call, "(os)"));
  }
  // Refusal is checked after the arguments, so a malformed call still gets InvalidArguments rather
  // than Failed.
  if (refusedMethods_.count("RegisterAgent")) return sendTraced(call, refusal(call));
  AgentAddress agent{senderOf(call), path};
  DBusHandlerResult result = sendTraced(call, dbus_message_new_method_return(call));
  // State changes only when the reply was built; a call answered with NEED_MEMORY changes nothing.
  // A later registration replaces the remembered agent.
  if (result == DBUS_HANDLER_RESULT_HANDLED) {
    registeredAgent_ = agent;
    onAgentAnnounced_(agent);
  }
  return result;
}

DBusHandlerResult DaemonObjects::answerUnregisterAgent(DBusMessage* call) {
  const char* path = nullptr;
  if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    return sendTraced(call, wrongArguments(call, "(o)"));
  }
  if (refusedMethods_.count("UnregisterAgent")) return sendTraced(call, refusal(call));
  // Only the peer that registered may withdraw, and only its own path.
  if (registeredAgent_.busName != senderOf(call) || registeredAgent_.objectPath != path) {
    return sendTraced(call, newError(call, kErrorDoesNotExist, "No such agent"));
  }
  DBusHandlerResult result = sendTraced(call, dbus_message_new_method_return(call));
  // A repeated UnregisterAgent then gets DoesNotExist, since a valid object path is never empty.
  if (result == DBUS_HANDLER_RESULT_HANDLED) registeredAgent_ = AgentAddress();
  return result;
}

DBusHandlerResult DaemonObjects::answerCreatePairedDevice(DBusMessage* call) {
  const char* device = nullptr;
  const char* path = nullptr;
  const char* capability = nullptr;
  if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &device, DBUS_TYPE_OBJECT_PATH, &path,
                             DBUS_TYPE_STRING, &capability, DBUS_TYPE_INVALID)) {
    return sendTraced(call, wrongArguments(call, "(sos)"));
  }
  // Only the object path is used; the device string and capability are read only to check the
  // signature.
  AgentAddress agent{senderOf(call), path};
  bool refused = refusedMethods_.count("CreatePairedDevice") != 0;
  DBusHandlerResult result =
      sendTraced(call, refused ? refusal(call) : dbus_message_new_method_return(call));
  // The script plays on the pairing agent even after a refusal: the agent
  // never reads this reply, and its object stays in place either way.
  if (result == DBUS_HANDLER_RESULT_HANDLED) onAgentAnnounced_(agent);
  return result;
}

DBusMessage* DaemonObjects::refusal(DBusMessage* call) {
  // Example: a refused RegisterAgent gets org.tarrim.Error.Failed with "RegisterAgent refused".
  return newError(call, kErrorFailed, std::string(dbus_message_get_member(call)) + " refused");
}

DBusHandlerResult DaemonObjects::sendTraced(DBusMessage* call, DBusMessage* reply) {
  if (reply == nullptr) {
    std::fprintf(stderr, "tarrim-simulator: out of memory answering %s\n",
                 dbus_message_get_member(call));
    return DBUS_HANDLER_RESULT_NEED_MEMORY;
  }
  // The trace is printed before sending, so it appears even when the send fails, e.g. FindAdapter
  // "hci0" -> /org/tarrim/hci0.
  std::printf("%s%s -> %s\n", dbus_message_get_member(call), describeArguments(call).c_str(),
              describeReply(reply).c_str());
  if (!dbus_connection_send(connection_, reply, nullptr)) {
    std::fprintf(stderr, "tarrim-simulator: out of memory sending a reply\n");
  }
  // The reply is flushed at once and then released, because the caller handed it over.
  dbus_connection_flush(connection_);
  dbus_message_unref(reply);
  // Returned even after a failed send, so the callers' success branches still run.
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace simulator
