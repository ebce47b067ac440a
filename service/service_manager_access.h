// The thin layer between the commands and the platform's service manager
// and remote objects. Every call blocks until it has its answer.
#pragma once

#include <cstdint>

#include "ipc/IBinder.h"
#include "ipc/IServiceManager.h"
#include "ipc/Parcel.h"
#include "ipc/RefBase.h"
#include "ipc/String16.h"
#include "ipc/Vector.h"

namespace service {

// The service manager, or null when none can be reached.
ipc::sp<ipc::IServiceManager> obtainServiceManager();

// The object registered under `name` (command-line text, converted to
// UTF-16), or null when there is none.
ipc::sp<ipc::IBinder> findService(const ipc::sp<ipc::IServiceManager>& manager, const char* name);
ipc::sp<ipc::IBinder> findService(const ipc::sp<ipc::IServiceManager>& manager,
                                  const ipc::String16& name);

// The registered names, in the manager's order.
ipc::Vector<ipc::String16> enumerateServices(const ipc::sp<ipc::IServiceManager>& manager);

// Sends one transaction with flags 0; 0 means `reply` holds the answer.
ipc::status_t sendTransaction(const ipc::sp<ipc::IBinder>& binder, uint32_t code,
                              const ipc::Parcel& data, ipc::Parcel* reply);

}  // namespace service
