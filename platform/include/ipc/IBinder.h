// Objects that answer transactions: local objects (services, subclasses of
// LocalBinder) and proxies of objects in other processes.
#pragma once

#include <cstdint>

#include "ipc/Parcel.h"
#include "ipc/RefBase.h"
#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipc {

class IBinder : public RefBase {
 public:
  // The descriptor query ("_NTF"): an empty data parcel in, the object's
  // interface descriptor out, as one String16.
  static constexpr uint32_t DESCRIPTOR_QUERY_TRANSACTION = 0x5F4E5446;

  // Sends one transaction and waits for its reply. 0 (OK) means the object
  // answered and `reply` holds what it wrote; on any failure `reply` is left
  // carrying that status (Parcel::setError). A `data` parcel that carries
  // an error (a write to it failed) is not sent: the call fails with that
  // error, and so does one whose reply a write failed on. Never blocks
  // forever: a proxy whose host has gone fails with DEAD_OBJECT at once.
  // `flags` is passed on to the object unchanged.
  virtual status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                   uint32_t flags = 0) = 0;

  virtual bool isRemote() const = 0;
};

// The base of every service object. It answers the descriptor query with
// the descriptor given at construction; every other code goes to
// onTransaction.
class LocalBinder : public IBinder {
 public:
  explicit LocalBinder(const String16& descriptor) : descriptor_(descriptor) {}

  const String16& descriptor() const { return descriptor_; }
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags = 0) final;
  bool isRemote() const final { return false; }

 protected:
  // Reads `data`, writes the answer into `reply` and returns OK, or a
  // failure status (UNKNOWN_TRANSACTION for a code it does not implement).
  virtual status_t onTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                 uint32_t flags) = 0;

 private:
  String16 descriptor_;
};

}  // namespace ipc
