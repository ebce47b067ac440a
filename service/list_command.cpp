#include "commands.h"
#include "descriptor_query.h"
#include "ipc/TextOutput.h"
#include "utf8_narrowing.h"

namespace service {

namespace {

// One line: the index, the name and the descriptor the service reports.
// The first part of the line is written before the descriptor is asked
// for, so a service that stalls shows where the listing stands.
void printEntry(const ipc::sp<ipc::IServiceManager>& manager, unsigned int index,
                const ipc::String16& name) {
  const ipc::sp<ipc::IBinder> binder = manager->findService(name);
  ipc::aout << index << "\t" << narrowToString8(name) << ": [";
  const ipc::String16 descriptor = queryDescriptor(binder);
  ipc::aout << narrowToString8(descriptor) << "]" << ipc::endl;
}

}  // namespace

void runList(const ipc::sp<ipc::IServiceManager>& manager, RunState& /*run*/) {
  const ipc::Vector<ipc::String16> names = manager->enumerateServices();
  const auto count = static_cast<unsigned int>(names.size());
  ipc::aout << "Found " << count << " services:" << ipc::endl;
  for (unsigned int index = 0; index < count; ++index) {
    printEntry(manager, index, names[index]);
  }
}

}  // namespace service
