// The requests a client sends to the service manager and the manager's
// replies. Every payload is written with parcel items (WireFormat.h):
//
//   REGISTER  String16 name, String16 endpoint, int32 handle
//   LOOKUP    String16 name
//   LIST      String16 after (null: from the first name)
//   REPLY     int32 status, then for an OK reply to
//               LOOKUP: String16 endpoint, int32 handle
//               LIST:   int32 count, count x String16 name, int32 more (0/1)
//
// A request payload with bytes left over after its items is malformed.
// Encoders append whole frames to a buffer; decoders read a frame's
// payload where it lies.
#pragma once

#include <string>
#include <vector>

#include "Frame.h"
#include "ServiceName.h"
#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipc::wire {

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

void appendRegisterRequest(const Registration& registration, std::vector<uint8_t>* out);
void appendLookupRequest(const String16& name, std::vector<uint8_t>* out);
// `after` null lists from the first name.
void appendListRequest(const String16* after, std::vector<uint8_t>* out);
void appendStatusReply(status_t status, std::vector<uint8_t>* out);
void appendLookupReply(const Location& location, std::vector<uint8_t>* out);
void appendListReply(const std::vector<String16>& names, bool more, std::vector<uint8_t>* out);

// The same, each as one frame on its own.
std::vector<uint8_t> encodeRegisterRequest(const Registration& registration);
std::vector<uint8_t> encodeLookupRequest(const String16& name);
std::vector<uint8_t> encodeListRequest(const String16* after);
std::vector<uint8_t> encodeStatusReply(status_t status);
std::vector<uint8_t> encodeLookupReply(const Location& location);

// BAD_PARCEL for a payload that does not parse exactly; for REGISTER,
// BAD_VALUE for a name (see ServiceName.h) or endpoint out of range.
[[nodiscard]] status_t decodeRegisterRequest(const FrameView& frame, Registration* registration);
[[nodiscard]] status_t decodeLookupRequest(const FrameView& frame, String16* name);
[[nodiscard]] status_t decodeListRequest(const FrameView& frame, String16* after, bool* fromStart);

// Each returns the status the manager sent (or BAD_PARCEL for a reply that
// does not parse); the body is filled in only for OK.
[[nodiscard]] status_t decodeStatusReply(const FrameView& frame);
[[nodiscard]] status_t decodeLookupReply(const FrameView& frame, Location* location);
[[nodiscard]] status_t decodeListReply(const FrameView& frame, std::vector<String16>* names,
                                       bool* more);

// Endpoints travel as String16 but are socket addresses: ASCII only.
String16 endpointToString16(const std::string& endpoint);
[[nodiscard]] bool endpointFromString16(const String16& text, std::string* endpoint);

}  // namespace ipc::wire
