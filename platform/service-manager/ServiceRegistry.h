// The manager's directory: each registered name, the address and handle of
// the object behind it, and the connection (host) that holds it. Names are
// kept sorted by UTF-16 unit values, which is the order listings use.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ConnectionId.h"
#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipcmanager {

using ipc::wire::ConnectionId;

struct ServiceEntry {
  std::string endpoint;
  int32_t handle = 0;
  ConnectionId owner = 0;
  // The whole reply frame to a lookup of this name, encoded once at
  // registration: lookups far outnumber registrations.
  std::vector<uint8_t> lookupReply{};
};

class ServiceRegistry {
 public:
  // OK for a new name or one the same owner already holds (its location is
  // updated); ALREADY_EXISTS when another owner holds it.
  ipc::status_t add(const ipc::String16& name, const ServiceEntry& entry);
  // Removes `name` if `owner` holds it.
  void remove(const ipc::String16& name, ConnectionId owner);
  // The entry for `name`, or null.
  const ServiceEntry* find(const ipc::String16& name) const;
  // Names in order, strictly after `after` (from the first when null),
  // until their encoded size would pass `budgetBytes`. *more tells whether
  // names remain after the last one returned.
  std::vector<ipc::String16> namesAfter(const ipc::String16* after, size_t budgetBytes,
                                        bool* more) const;
  size_t size() const { return entries_.size(); }

 private:
  std::map<ipc::String16, ServiceEntry> entries_;
};

}  // namespace ipcmanager
