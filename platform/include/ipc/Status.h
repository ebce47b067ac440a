// Status codes of the object-IPC platform. 0 is success; every failure is a
// negative value. The named codes below are the platform's own; each equals
// the negated value of the system error number it resembles. A failure that
// comes straight from the system and has no better name here (connecting,
// listening, creating a pipe or an epoll set) is reported as the negated
// errno itself, so its cause survives: statusName() then gives the errno's
// symbolic name ("EMFILE") and statusMeaning() the system's text for it.
#pragma once

#include <cstdint>

namespace ipc {

using status_t = int32_t;

enum : status_t {
  OK = 0,
  PERMISSION_DENIED = -1,     // the caller may not do this (registration policy)
  NAME_NOT_FOUND = -2,        // no service of that name is registered
  NO_MEMORY = -12,            // an allocation failed
  ALREADY_EXISTS = -17,       // the name is held by another live host
  BAD_VALUE = -22,            // an argument is out of range or malformed
  TOO_LARGE = -27,            // a parcel or frame exceeds the size limit
  DEAD_OBJECT = -32,          // the object's host has gone (or never answered)
  NOT_ENOUGH_DATA = -61,      // a read ran past the end of a parcel
  BAD_PARCEL = -71,           // a parcel or frame is malformed
  UNKNOWN_TRANSACTION = -74,  // the object does not implement this code
  LIMIT_EXCEEDED = -87,       // the peer's user has used up a per-user limit
  NO_SERVICE_MANAGER = -107,  // no service manager can be reached
  TIMED_OUT = -110,           // no answer within the time limit
  UNKNOWN_ERROR = -2147483647 - 1,
};

// "OK", "DEAD_OBJECT", ...; for any other negative value that is a system
// error number, its symbolic name ("ECONNREFUSED"); "UNKNOWN_ERROR" else.
const char* statusName(status_t status);
// A short English sentence, e.g. "the object's host has gone"; for a system
// error number, the system's text ("Connection refused").
const char* statusMeaning(status_t status);
// The status that reports the system error `error` (an errno value):
// -error, or UNKNOWN_ERROR when `error` is not positive.
status_t statusFromErrno(int error);

}  // namespace ipc
