/*
 * Each function forwards one request from the commands to the service manager or to a remote
 * object; the char* lookup converts the name to String16 and reuses the String16 overload.
 */
#include "service_manager_access.h"

namespace service {

ipc::sp<ipc::IServiceManager> obtainServiceManager() { return ipc::defaultServiceManager(); }

ipc::sp<ipc::IBinder> findService(const ipc::sp<ipc::IServiceManager>& manager, const char* name) {
  return findService(manager, ipc::String16(name));
}

ipc::sp<ipc::IBinder> findService(const ipc::sp<ipc::IServiceManager>& manager,
                                  const ipc::String16& name) {
  // `manager` must not be null, since it is dereferenced without a check.
  return manager->findService(name);
}

ipc::Vector<ipc::String16> enumerateServices(const ipc::sp<ipc::IServiceManager>& manager) {
  return manager->enumerateServices();
}

ipc::status_t sendTransaction(const ipc::sp<ipc::IBinder>& binder, uint32_t code,
                              const ipc::Parcel& data, ipc::Parcel* reply) {
  return binder->sendTransaction(code, data, reply, 0);
}

}  // namespace service
