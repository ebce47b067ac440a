// The question `list` and `call` ask every object they meet: its interface
// descriptor.
#pragma once

#include <cstdint>

#include "ipc/IBinder.h"
#include "ipc/RefBase.h"
#include "ipc/String16.h"

namespace service {

// The transaction that asks an object for its interface descriptor: the
// four ASCII characters '_', 'N', 'T', 'F', the underscore most significant.
constexpr uint32_t DESCRIPTOR_QUERY_CODE = 0x5F4E5446;
static_assert(DESCRIPTOR_QUERY_CODE == ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION,
              "the platform answers the descriptor query under this code");

// The object's interface descriptor, or an empty String16 when `binder` is
// null (nothing is sent then) or the descriptor transaction fails.
ipc::String16 queryDescriptor(const ipc::sp<ipc::IBinder>& binder);

}  // namespace service
