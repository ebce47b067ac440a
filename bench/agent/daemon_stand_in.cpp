#include "daemon_stand_in.h"

#include <stdexcept>

namespace agentbench {
namespace {

constexpr const char* kAdapterPath = "/org/tarrim/hci0";

}  // namespace

DaemonStandIn::DaemonStandIn(const std::string& busAddress) {
  connection_ = dbus_connection_open_private(busAddress.c_str(), nullptr);
  if (connection_ == nullptr) throw std::runtime_error("cannot connect to " + busAddress);
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  if (!dbus_bus_register(connection_, nullptr) ||
      dbus_bus_request_name(connection_, "org.tarrim", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
          DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER ||
      !dbus_connection_add_filter(connection_, &DaemonStandIn::filter, this, nullptr)) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    throw std::runtime_error("the daemon stand-in cannot own org.tarrim");
  }
}

DaemonStandIn::~DaemonStandIn() {
  dbus_connection_remove_filter(connection_, &DaemonStandIn::filter, this);
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool DaemonStandIn::waitForRegisterAgent(std::chrono::milliseconds timeout,
                                         Clock::time_point& arrival) {
  registered_ = false;
  serveUntil([this] { return registered_; }, timeout);
  arrival = arrival_;
  return registered_;
}

void DaemonStandIn::serveUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (!done() && Clock::now() < deadline) {
    if (!dbus_connection_read_write_dispatch(connection_, 5)) return;
  }
}

DBusHandlerResult DaemonStandIn::filter(DBusConnection*, DBusMessage* message, void* self) {
  return static_cast<DaemonStandIn*>(self)->answer(message);
}

DBusHandlerResult DaemonStandIn::answer(DBusMessage* call) {
  bool isDefaultAdapter = dbus_message_is_method_call(call, "org.tarrim.Manager", "DefaultAdapter");
  bool isRegister = dbus_message_is_method_call(call, "org.tarrim.Adapter", "RegisterAgent");
  bool isUnregister = dbus_message_is_method_call(call, "org.tarrim.Adapter", "UnregisterAgent");
  if (!isDefaultAdapter && !isRegister && !isUnregister) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  if (isRegister) {
    arrival_ = Clock::now();
    registered_ = true;
  }
  DBusMessage* reply = dbus_message_new_method_return(call);
  if (reply == nullptr) return DBUS_HANDLER_RESULT_NEED_MEMORY;
  const char* path = kAdapterPath;
  const bool queued = (!isDefaultAdapter || dbus_message_append_args(reply, DBUS_TYPE_OBJECT_PATH,
                                                                     &path, DBUS_TYPE_INVALID)) &&
                      dbus_connection_send(connection_, reply, nullptr);
  if (queued) dbus_connection_flush(connection_);
  dbus_message_unref(reply);
  return queued ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NEED_MEMORY;
}

}  // namespace agentbench
