#include "bench_client.h"

#include <stdexcept>

namespace agentbench {
namespace {

constexpr const char* kDevice = "/org/tarrim/hci0/dev_00_11_22_33_44_55";

DBusMessage* callBus(DBusConnection* connection, const char* member, const char* name) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", member);
  if (call == nullptr) return nullptr;
  if (name != nullptr &&
      !dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
    dbus_message_unref(call);
    return nullptr;
  }
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, -1, nullptr);
  dbus_message_unref(call);
  return reply;
}

}  // namespace

BenchClient::BenchClient(const std::string& busAddress) {
  connection_ = dbus_connection_open_private(busAddress.c_str(), nullptr);
  if (connection_ == nullptr) throw std::runtime_error("cannot connect to " + busAddress);
  dbus_connection_set_exit_on_disconnect(connection_, FALSE);
  if (!dbus_bus_register(connection_, nullptr)) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
    throw std::runtime_error("cannot register on " + busAddress);
  }
}

BenchClient::~BenchClient() {
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

std::string BenchClient::uniqueNameOf(pid_t pid) {
  DBusMessage* names = callBus(connection_, "ListNames", nullptr);
  if (names == nullptr) return "";
  char** list = nullptr;
  int count = 0;
  std::string found;
  if (dbus_message_get_args(names, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &list, &count,
                            DBUS_TYPE_INVALID)) {
    for (int i = 0; i < count && found.empty(); ++i) {
      if (list[i][0] != ':') continue;
      DBusMessage* owner = callBus(connection_, "GetConnectionUnixProcessID", list[i]);
      dbus_uint32_t ownerPid = 0;
      if (owner != nullptr &&
          dbus_message_get_args(owner, nullptr, DBUS_TYPE_UINT32, &ownerPid, DBUS_TYPE_INVALID) &&
          static_cast<pid_t>(ownerPid) == pid) {
        found = list[i];
      }
      if (owner != nullptr) dbus_message_unref(owner);
    }
    dbus_free_string_array(list);
  }
  dbus_message_unref(names);
  return found;
}

long long BenchClient::requestPasskey(const std::string& busName, const std::string& objectPath) {
  DBusMessage* call = dbus_message_new_method_call(busName.c_str(), objectPath.c_str(),
                                                   "org.tarrim.Agent", "RequestPasskey");
  if (call == nullptr) return -1;
  const char* device = kDevice;
  if (!dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID)) {
    dbus_message_unref(call);
    return -1;
  }
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, -1, nullptr);
  dbus_message_unref(call);
  if (reply == nullptr) return -1;
  dbus_uint32_t passkey = 0;
  bool read = dbus_message_get_args(reply, nullptr, DBUS_TYPE_UINT32, &passkey, DBUS_TYPE_INVALID);
  dbus_message_unref(reply);
  return read ? static_cast<long long>(passkey) : -1;
}

}  // namespace agentbench
