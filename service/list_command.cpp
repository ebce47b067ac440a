#include "commands.h"
#include "descriptor_query.h"
#include "ipc/TextOutput.h"
#include "manager_failure.h"
#include "utf8_narrowing.h"

namespace service {

namespace {

// One line: the index, the name and the descriptor the service reports.
// The service is looked up before any of its line is written, so a manager
// that stops answering leaves no half line behind; the first part of the
// line is written before the descriptor is asked for, so a service that
// stalls shows where the listing stands. False when the manager failed.
bool printEntry(const ipc::sp<ipc::IServiceManager>& manager, unsigned int index,
                const ipc::String16& name) {
  ipc::sp<ipc::IBinder> binder;
  if (isManagerFailure(manager->findService(name, &binder))) return false;
  ipc::aout << index << "\t" << narrowToString8(name) << ": [";
  const ipc::String16 descriptor = queryDescriptor(binder);
  ipc::aout << narrowToString8(descriptor) << "]" << ipc::endl;
  return true;
}

}  // namespace

// A listing the manager broke off is no listing: none of it is printed.
// The lines printed before a later lookup failed stay.
void runList(const ipc::sp<ipc::IServiceManager>& manager, RunState& run) {
  ipc::Vector<ipc::String16> names;
  if (isManagerFailure(manager->enumerateServices(&names))) {
    reportNoServiceManager(run);
    return;
  }
  const auto count = static_cast<unsigned int>(names.size());
  ipc::aout << "Found " << count << " services:" << ipc::endl;
  for (unsigned int index = 0; index < count; ++index) {
    if (!printEntry(manager, index, names[index])) {
      reportNoServiceManager(run);
      return;
    }
  }
}

}  // namespace service
