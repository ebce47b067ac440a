/*
 * Keeps names in a sorted map from name to entry, each entry tagged with its owning connection.
 * add and remove therefore refuse to disturb a name another owner holds, and listings page through
 * the map in key order.
 */
#include "ServiceRegistry.h"

#include "WireFormat.h"

namespace ipcmanager {

ipc::status_t ServiceRegistry::add(const ipc::String16& name, const ServiceEntry& entry) {
  auto [position, inserted] = entries_.emplace(name, entry);
  if (inserted) return ipc::OK;
  if (position->second.owner != entry.owner) return ipc::ALREADY_EXISTS;
  position->second = entry;
  return ipc::OK;
}

void ServiceRegistry::remove(const ipc::String16& name, ConnectionId owner) {
  auto found = entries_.find(name);
  if (found != entries_.end() && found->second.owner == owner) entries_.erase(found);
}

const ServiceEntry* ServiceRegistry::find(const ipc::String16& name) const {
  auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<ipc::String16> ServiceRegistry::namesAfter(const ipc::String16* after,
                                                       size_t budgetBytes, bool* more) const {
  std::vector<ipc::String16> names;
  auto position = after ? entries_.upper_bound(*after) : entries_.begin();
  size_t used = 0;
  for (; position != entries_.end(); ++position) {
    const size_t size = ipc::wire::string16ItemSize(position->first.size());
    // The first name is always taken, even when it alone exceeds the budget, so every page makes
    // progress. For example, a budget of 10 with item sizes 6 and 6 returns one name with *more
    // set.
    if (used + size > budgetBytes && !names.empty()) break;
    used += size;
    names.push_back(position->first);
  }
  *more = position != entries_.end();
  return names;
}

}  // namespace ipcmanager
