// The daemon's two objects: the manager at "/" (DefaultAdapter,
// FindAdapter) and the one adapter "hci0" (RegisterAgent, UnregisterAgent,
// CreatePairedDevice). Every call is answered and traced on standard
// output as "MEMBER ARGS -> OUTCOME".
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <set>
#include <string>

namespace simulator {

// Where an agent object lives: the peer's unique bus name and its path.
struct AgentAddress {
  std::string busName;
  std::string objectPath;
};

class DaemonObjects {
 public:
  // `onAgentAnnounced` runs after a RegisterAgent has been answered with
  // success, and after every CreatePairedDevice. Methods named in
  // `refusedMethods` are answered with an error.
  DaemonObjects(DBusConnection* connection, std::set<std::string> refusedMethods,
                std::function<void(const AgentAddress&)> onAgentAnnounced);
  ~DaemonObjects();
  DaemonObjects(const DaemonObjects&) = delete;
  DaemonObjects& operator=(const DaemonObjects&) = delete;

  // Registers both object paths on the connection; false when libdbus refuses.
  bool publish();

 private:
  static DBusHandlerResult dispatchManager(DBusConnection*, DBusMessage*, void* self);
  static DBusHandlerResult dispatchAdapter(DBusConnection*, DBusMessage*, void* self);

  DBusHandlerResult answerDefaultAdapter(DBusMessage* call);
  DBusHandlerResult answerFindAdapter(DBusMessage* call);
  DBusHandlerResult answerRegisterAgent(DBusMessage* call);
  DBusHandlerResult answerUnregisterAgent(DBusMessage* call);
  DBusHandlerResult answerCreatePairedDevice(DBusMessage* call);

  // Sends `reply` (taking it over), traces the exchange and says "handled";
  // a null reply means memory ran out.
  DBusHandlerResult sendTraced(DBusMessage* call, DBusMessage* reply);
  DBusMessage* refusal(DBusMessage* call);

  DBusConnection* connection_;
  std::set<std::string> refusedMethods_;
  std::function<void(const AgentAddress&)> onAgentAnnounced_;
  AgentAddress registeredAgent_;  // empty while no agent is registered
  bool published_ = false;
};

}  // namespace simulator
