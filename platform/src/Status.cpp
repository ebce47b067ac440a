/*
 * Turns status codes into text. A code listed in the table gets its own name and meaning. A code
 * that encodes an errno (SYSTEM_ERROR_BASE minus the errno) gets the C library's errno name and
 * description. Any other code reads as UNKNOWN_ERROR. statusFromErrno() and systemErrorOf()
 * convert between the two encodings: errno 2 becomes SYSTEM_ERROR_BASE - 2, and systemErrorOf()
 * gives 2 back.
 */
#include "ipc/Status.h"

#include <cstring>

namespace ipc {

namespace {

// One row of the table: a code, the name printed for it and its meaning.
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

// Linear scan of the table; null for any code without a row.
const StatusText* named(status_t status) {
  for (const auto& row : kStatusTexts) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

// The errno behind a status when the system has a name for it, else 0.
int namedSystemError(status_t status) {
  const int error = systemErrorOf(status);
  // strerrorname_np() returns null for an errno the C library cannot name, and such an errno is
  // then treated like an unknown code.
  return error != 0 && strerrorname_np(error) != nullptr ? error : 0;
}

}  // namespace

// The table wins over the errno band, and UNKNOWN_ERROR's text covers everything else;
// statusMeaning() follows the same order.
const char* statusName(status_t status) {
  if (const StatusText* row = named(status)) return row->name;
  if (int error = namedSystemError(status)) return strerrorname_np(error);
  return kUnknown.name;
}

const char* statusMeaning(status_t status) {
  if (const StatusText* row = named(status)) return row->meaning;
  if (int error = namedSystemError(status)) return strerrordesc_np(error);
  return kUnknown.meaning;
}

std::string describeStatus(status_t status) {
  // The number is left out only for named system errors, which read like "ENOENT: No such file or
  // directory"; other codes read like "<number> BAD_VALUE: an argument is out of range or
  // malformed".
  std::string text = namedSystemError(status) != 0 ? "" : std::to_string(status) + " ";
  return text + statusName(status) + ": " + statusMeaning(status);
}

status_t statusFromErrno(int error) {
  // Zero, negative and too-large errno values all become UNKNOWN_ERROR, so systemErrorOf() never
  // yields them.
  return error > 0 && error <= MAX_SYSTEM_ERROR ? SYSTEM_ERROR_BASE - error : UNKNOWN_ERROR;
}

int systemErrorOf(status_t status) {
  const int64_t error = int64_t{SYSTEM_ERROR_BASE} - status;  // 64 bits: no overflow
  // A status outside the band from SYSTEM_ERROR_BASE - 1 down to SYSTEM_ERROR_BASE -
  // MAX_SYSTEM_ERROR gives 0.
  return error > 0 && error <= MAX_SYSTEM_ERROR ? static_cast<int>(error) : 0;
}

}  // namespace ipc
