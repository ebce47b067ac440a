// Status codes of the object-IPC platform. 0 is success; every failure is a
// negative value. The named codes below are the platform's own; each equals
// the negated value of the system error number it resembles. A failure that
// comes straight from the system (connecting, listening, creating a pipe or
// an epoll set) carries the system's error number in a range of its own,
// SYSTEM_ERROR_BASE - errno (ENOENT gives -1000002), so that its cause
// survives and is never taken for the named code that shares the errno's
// number (ENOENT is not NAME_NOT_FOUND, ETIMEDOUT not TIMED_OUT).
#pragma once

#include <cstdint>
#include <string>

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

// System errors: SYSTEM_ERROR_BASE - errno, for errno 1 to MAX_SYSTEM_ERROR.
constexpr status_t SYSTEM_ERROR_BASE = -1000000;
constexpr int MAX_SYSTEM_ERROR = 4095;

// "OK", "DEAD_OBJECT", ...; for a system error, the errno's symbolic name
// ("ENOENT"); "UNKNOWN_ERROR" else.
const char* statusName(status_t status);
// A short English sentence, e.g. "the object's host has gone"; for a system
// error, the system's text ("No such file or directory").
const char* statusMeaning(status_t status);
// What a message shows of a status: "ENOENT: No such file or directory" for
// a system error, "-32 DEAD_OBJECT: the object's host has gone" otherwise.
std::string describeStatus(status_t status);

// The status that reports the system error `error` (an errno value), or
// UNKNOWN_ERROR when `error` is no errno value.
status_t statusFromErrno(int error);
// The errno value a status carries, or 0 when it is no system error.
int systemErrorOf(status_t status);

}  // namespace ipc
