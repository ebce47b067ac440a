#include "ipc/Status.h"

#include <cstring>

namespace ipc {

namespace {

struct StatusText {
  status_t status;
  const char* name;
  const char* meaning;
};

// One row per named status code of Status.h.
constexpr StatusText kStatusTexts[] = {
    {OK, "OK", "success"},
    {PERMISSION_DENIED, "PERMISSION_DENIED", "the caller may not do this"},
    {NAME_NOT_FOUND, "NAME_NOT_FOUND", "no service of that name is registered"},
    {NO_MEMORY, "NO_MEMORY", "out of memory"},
    {ALREADY_EXISTS, "ALREADY_EXISTS", "the name is held by another live host"},
    {BAD_VALUE, "BAD_VALUE", "an argument is out of range or malformed"},
    {TOO_LARGE, "TOO_LARGE", "the data exceeds the size limit"},
    {DEAD_OBJECT, "DEAD_OBJECT", "the object's host has gone"},
    {NOT_ENOUGH_DATA, "NOT_ENOUGH_DATA", "a read ran past the end of the parcel"},
    {BAD_PARCEL, "BAD_PARCEL", "the parcel or frame is malformed"},
    {UNKNOWN_TRANSACTION, "UNKNOWN_TRANSACTION", "the object does not implement this code"},
    {LIMIT_EXCEEDED, "LIMIT_EXCEEDED", "a per-user limit of the caller is used up"},
    {NO_SERVICE_MANAGER, "NO_SERVICE_MANAGER", "no service manager can be reached"},
    {TIMED_OUT, "TIMED_OUT", "no answer within the time limit"},
};
constexpr StatusText kUnknown = {UNKNOWN_ERROR, "UNKNOWN_ERROR", "an unknown error"};

const StatusText* named(status_t status) {
  for (const auto& row : kStatusTexts) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

// The errno behind an unnamed negative status, or 0 when it is none.
int systemError(status_t status) {
  if (status >= 0 || status == UNKNOWN_ERROR) return 0;
  return strerrorname_np(-status) != nullptr ? -status : 0;
}

}  // namespace

const char* statusName(status_t status) {
  if (const StatusText* row = named(status)) return row->name;
  if (int error = systemError(status)) return strerrorname_np(error);
  return kUnknown.name;
}

const char* statusMeaning(status_t status) {
  if (const StatusText* row = named(status)) return row->meaning;
  if (int error = systemError(status)) return strerrordesc_np(error);
  return kUnknown.meaning;
}

status_t statusFromErrno(int error) { return error > 0 ? -error : UNKNOWN_ERROR; }

}  // namespace ipc
