// The requests a client sends to the service manager and the manager's
// replies. Every payload is written with Parcel items:
//
//   REGISTER  String16 name, String16 endpoint, int32 handle
//   LOOKUP    String16 name
//   LIST      String16 after (null: from the first name)
//   REPLY     int32 status, then for an OK reply to
//               LOOKUP: String16 endpoint, int32 handle
//               LIST:   int32 count, count x String16 name, int32 more (0/1)
//
// A request payload with bytes left over after its items is malformed.
#pragma once

#include <string>
#include <vector>

#include "Frame.h"
#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipc::wire {

// Limits the manager enforces on what it stores.
constexpr size_t kMaxNameLength = 255;      // UTF-16 units
constexpr size_t kMaxEndpointLength = 107;  // bytes of a socket address

struct Registration {
  String16 name;
  std::string endpoint;
  int32_t handle = 0;
};

struct Location {
  std::string endpoint;
  int32_t handle = 0;
};

std::vector<uint8_t> encodeRegisterRequest(const Registration& registration);
std::vector<uint8_t> encodeLookupRequest(const String16& name);
// `after` null lists from the first name.
std::vector<uint8_t> encodeListRequest(const String16* after);

status_t decodeRegisterRequest(const Frame& frame, Registration* registration);
status_t decodeLookupRequest(const Frame& frame, String16* name);
status_t decodeListRequest(const Frame& frame, String16* after, bool* fromStart);

std::vector<uint8_t> encodeStatusReply(status_t status);
std::vector<uint8_t> encodeLookupReply(const Location& location);
std::vector<uint8_t> encodeListReply(const std::vector<String16>& names, bool more);

// Each returns the status the manager sent (or BAD_PARCEL for a reply that
// does not parse); the body is filled in only for OK.
status_t decodeStatusReply(const Frame& frame);
status_t decodeLookupReply(const Frame& frame, Location* location);
status_t decodeListReply(const Frame& frame, std::vector<String16>* names, bool* more);

// Endpoints travel as String16 but are socket addresses: ASCII only.
String16 endpointToString16(const std::string& endpoint);
bool endpointFromString16(const String16& text, std::string* endpoint);

}  // namespace ipc::wire
