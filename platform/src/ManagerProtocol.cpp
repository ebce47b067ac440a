#include "ManagerProtocol.h"

#include "ipc/Parcel.h"

namespace ipc::wire {

namespace {

std::vector<uint8_t> frameOf(uint32_t type, const Parcel& payload) {
  return encodeFrame(type, {{payload.data(), payload.dataSize()}});
}

// A payload parcel of `frame`, or false when it is not of `type`.
bool payloadOf(const Frame& frame, uint32_t type, Parcel* payload) {
  if (frame.type != type) return false;
  return payload->setData(frame.payload.data(), frame.payload.size()) == OK;
}

bool readName(const Parcel& payload, String16* name) {
  bool isNull = false;
  return payload.readString16(name, &isNull) == OK && !isNull;
}

// Reads the status word of a manager reply; OK only when the status is OK.
status_t readReplyStatus(const Frame& frame, Parcel* payload) {
  if (!payloadOf(frame, kManagerReply, payload)) return BAD_PARCEL;
  int32_t status = 0;
  if (payload->readInt32(&status) != OK) return BAD_PARCEL;
  return status;
}

}  // namespace

String16 endpointToString16(const std::string& endpoint) { return String16(endpoint.c_str()); }

bool endpointFromString16(const String16& text, std::string* endpoint) {
  endpoint->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 0 || text[i] >= 0x80) return false;
    endpoint->push_back(static_cast<char>(text[i]));
  }
  return !endpoint->empty() && endpoint->size() <= kMaxEndpointLength;
}

std::vector<uint8_t> encodeRegisterRequest(const Registration& registration) {
  Parcel payload;
  payload.writeString16(registration.name);
  payload.writeString16(endpointToString16(registration.endpoint));
  payload.writeInt32(registration.handle);
  return frameOf(kRegisterRequest, payload);
}

std::vector<uint8_t> encodeLookupRequest(const String16& name) {
  Parcel payload;
  payload.writeString16(name);
  return frameOf(kLookupRequest, payload);
}

std::vector<uint8_t> encodeListRequest(const String16* after) {
  Parcel payload;
  if (after) {
    payload.writeString16(*after);
  } else {
    payload.writeString16(nullptr, 0);
  }
  return frameOf(kListRequest, payload);
}

status_t decodeRegisterRequest(const Frame& frame, Registration* registration) {
  Parcel payload;
  String16 endpoint;
  if (!payloadOf(frame, kRegisterRequest, &payload) || !readName(payload, &registration->name) ||
      !readName(payload, &endpoint) || payload.readInt32(&registration->handle) != OK ||
      payload.dataAvail() != 0) {
    return BAD_PARCEL;
  }
  if (registration->name.empty() || registration->name.size() > kMaxNameLength ||
      !endpointFromString16(endpoint, &registration->endpoint)) {
    return BAD_VALUE;
  }
  return OK;
}

status_t decodeLookupRequest(const Frame& frame, String16* name) {
  Parcel payload;
  if (!payloadOf(frame, kLookupRequest, &payload) || !readName(payload, name) ||
      payload.dataAvail() != 0) {
    return BAD_PARCEL;
  }
  return OK;
}

status_t decodeListRequest(const Frame& frame, String16* after, bool* fromStart) {
  Parcel payload;
  if (!payloadOf(frame, kListRequest, &payload) || payload.readString16(after, fromStart) != OK ||
      payload.dataAvail() != 0) {
    return BAD_PARCEL;
  }
  return OK;
}

std::vector<uint8_t> encodeStatusReply(status_t status) {
  Parcel payload;
  payload.writeInt32(status);
  return frameOf(kManagerReply, payload);
}

std::vector<uint8_t> encodeLookupReply(const Location& location) {
  Parcel payload;
  payload.writeInt32(OK);
  payload.writeString16(endpointToString16(location.endpoint));
  payload.writeInt32(location.handle);
  return frameOf(kManagerReply, payload);
}

std::vector<uint8_t> encodeListReply(const std::vector<String16>& names, bool more) {
  Parcel payload;
  payload.writeInt32(OK);
  payload.writeInt32(static_cast<int32_t>(names.size()));
  for (const auto& name : names) payload.writeString16(name);
  payload.writeInt32(more ? 1 : 0);
  return frameOf(kManagerReply, payload);
}

status_t decodeStatusReply(const Frame& frame) {
  Parcel payload;
  return readReplyStatus(frame, &payload);
}

status_t decodeLookupReply(const Frame& frame, Location* location) {
  Parcel payload;
  status_t status = readReplyStatus(frame, &payload);
  if (status != OK) return status;
  String16 endpoint;
  if (!readName(payload, &endpoint) || !endpointFromString16(endpoint, &location->endpoint) ||
      payload.readInt32(&location->handle) != OK) {
    return BAD_PARCEL;
  }
  return OK;
}

status_t decodeListReply(const Frame& frame, std::vector<String16>* names, bool* more) {
  Parcel payload;
  status_t status = readReplyStatus(frame, &payload);
  if (status != OK) return status;
  int32_t count = 0;
  if (payload.readInt32(&count) != OK || count < 0) return BAD_PARCEL;
  for (int32_t i = 0; i < count; ++i) {
    String16 name;
    if (!readName(payload, &name)) return BAD_PARCEL;
    names->push_back(std::move(name));
  }
  int32_t moreFlag = 0;
  if (payload.readInt32(&moreFlag) != OK) return BAD_PARCEL;
  *more = moreFlag != 0;
  return OK;
}

}  // namespace ipc::wire
