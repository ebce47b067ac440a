#include "ipc/Status.h"

namespace ipc {

namespace {

struct StatusText {
  status_t status;
  const char* name;
  const char* meaning;
};

// One row per status code of Status.h; unknown values fall through to the
// UNKNOWN_ERROR row.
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
    {NO_SERVICE_MANAGER, "NO_SERVICE_MANAGER", "no service manager can be reached"},
    {TIMED_OUT, "TIMED_OUT", "no answer within the time limit"},
    {UNKNOWN_ERROR, "UNKNOWN_ERROR", "an unknown error"},
};

const StatusText& lookup(status_t status) {
  for (const auto& row : kStatusTexts) {
    if (row.status == status) return row;
  }
  return kStatusTexts[sizeof(kStatusTexts) / sizeof(kStatusTexts[0]) - 1];
}

}  // namespace

const char* statusName(status_t status) { return lookup(status).name; }

const char* statusMeaning(status_t status) { return lookup(status).meaning; }

}  // namespace ipc
