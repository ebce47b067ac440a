/*
 * Builds and parses the frames exchanged with the service manager. The append functions write one
 * whole frame into a caller's buffer between beginFrame() and endFrame(), and each encode function
 * runs its append counterpart through frameOf() to get a buffer of its own. Each decoder first
 * checks the frame type through payloadOf(), then reads the items in their fixed order with an
 * ItemReader over the payload. Request decoders also require that no payload bytes remain. Reply
 * decoders read the status word first and read a body only when it is OK.
 */
#include "ManagerProtocol.h"

#include <utility>

#include "WireFormat.h"

namespace ipc::wire {

namespace {

// Writes the text's UTF-16 units with their count as one string item.
void appendText(const String16& text, std::vector<uint8_t>* out) {
  appendString16(out, text.data(), text.size());
}

// Widens the endpoint's bytes to UTF-16 units; endpointFromString16() narrows them back.
void appendEndpoint(const std::string& endpoint, std::vector<uint8_t>* out) {
  appendText(endpointToString16(endpoint), out);
}

// A reader over the payload of `frame`, or false when it is not of `type`.
bool payloadOf(const FrameView& frame, uint32_t type, ItemReader* reader) {
  // Checked before the reader is touched, so on a type mismatch *reader is left as the caller set
  // it.
  if (frame.type != type) return false;
  *reader = ItemReader(frame.payload, frame.size);
  return true;
}

// A string that is present (not null): a name or an endpoint.
bool readText(ItemReader& reader, String16* text) {
  // A null string and a failed read both give false, so callers turn either into BAD_PARCEL.
  bool isNull = false;
  return reader.readString16(text, &isNull) == OK && !isNull;
}

// Reads the status word of a manager reply; OK only when the status is OK.
status_t readReplyStatus(const FrameView& frame, ItemReader* reader) {
  // On return the reader stands just past the status word, so the LOOKUP and LIST decoders go on
  // reading their body from there.
  if (!payloadOf(frame, kManagerReply, reader)) return BAD_PARCEL;
  int32_t status = 0;
  if (reader->readInt32(&status) != OK) return BAD_PARCEL;
  // A non-OK status such as ALREADY_EXISTS comes back exactly as the manager sent it.
  return status;
}

template <typename Append>
std::vector<uint8_t> frameOf(Append append) {
  std::vector<uint8_t> frame;
  append(&frame);
  return frame;
}

}  // namespace

String16 endpointToString16(const std::string& endpoint) { return String16(endpoint.c_str()); }

bool endpointFromString16(const String16& text, std::string* endpoint) {
  // Length is counted in UTF-16 units: 0 units or more than kMaxEndpointLength (107) units are
  // refused before anything is copied.
  if (text.empty() || text.size() > kMaxEndpointLength) return false;
  endpoint->resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only units 1 through 0x7F pass, so each unit fits a char unchanged; a NUL unit would cut the
    // socket address short.
    if (text[i] == 0 || text[i] >= 0x80) return false;
    (*endpoint)[i] = static_cast<char>(text[i]);
  }
  return true;
}

void appendRegisterRequest(const Registration& registration, std::vector<uint8_t>* out) {
  // beginFrame() returns the frame's start offset in `out`, which endFrame() needs to finish that
  // same frame.
  const size_t frame = beginFrame(kRegisterRequest, out);
  appendText(registration.name, out);
  appendEndpoint(registration.endpoint, out);
  appendInt32(out, registration.handle);
  endFrame(frame, out);
}

void appendLookupRequest(const String16& name, std::vector<uint8_t>* out) {
  const size_t frame = beginFrame(kLookupRequest, out);
  appendText(name, out);
  endFrame(frame, out);
}

void appendListRequest(const String16* after, std::vector<uint8_t>* out) {
  const size_t frame = beginFrame(kListRequest, out);
  // A null `after` is written as a null string item; decodeListRequest() reports it through
  // `fromStart`.
  appendString16(out, after ? after->data() : nullptr, after ? after->size() : 0);
  endFrame(frame, out);
}

void appendStatusReply(status_t status, std::vector<uint8_t>* out) {
  const size_t frame = beginFrame(kManagerReply, out);
  appendInt32(out, status);
  endFrame(frame, out);
}

void appendLookupReply(const Location& location, std::vector<uint8_t>* out) {
  const size_t frame = beginFrame(kManagerReply, out);
  appendInt32(out, OK);
  appendEndpoint(location.endpoint, out);
  appendInt32(out, location.handle);
  endFrame(frame, out);
}

void appendListReply(const std::vector<String16>& names, bool more, std::vector<uint8_t>* out) {
  const size_t frame = beginFrame(kManagerReply, out);
  appendInt32(out, OK);
  // The decoder refuses a negative count.
  appendInt32(out, static_cast<int32_t>(names.size()));
  for (const auto& name : names) appendText(name, out);
  // Written as 1 or 0, although the decoder takes any nonzero value as true.
  appendInt32(out, more ? 1 : 0);
  endFrame(frame, out);
}

std::vector<uint8_t> encodeRegisterRequest(const Registration& registration) {
  return frameOf([&](std::vector<uint8_t>* out) { appendRegisterRequest(registration, out); });
}

std::vector<uint8_t> encodeLookupRequest(const String16& name) {
  return frameOf([&](std::vector<uint8_t>* out) { appendLookupRequest(name, out); });
}

std::vector<uint8_t> encodeListRequest(const String16* after) {
  return frameOf([&](std::vector<uint8_t>* out) { appendListRequest(after, out); });
}

std::vector<uint8_t> encodeStatusReply(status_t status) {
  return frameOf([&](std::vector<uint8_t>* out) { appendStatusReply(status, out); });
}

std::vector<uint8_t> encodeLookupReply(const Location& location) {
  return frameOf([&](std::vector<uint8_t>* out) { appendLookupReply(location, out); });
}

status_t decodeRegisterRequest(const FrameView& frame, Registration* registration) {
  // Starts over no bytes; payloadOf() points it at the payload only when the type matches.
  ItemReader reader(nullptr, 0);
  String16 endpoint;
  if (!payloadOf(frame, kRegisterRequest, &reader) || !readText(reader, &registration->name) ||
      !readText(reader, &endpoint) || reader.readInt32(&registration->handle) != OK ||
      reader.remaining() != 0) {
    // A payload of the wrong shape, or one with bytes left over, is BAD_PARCEL.
    return BAD_PARCEL;
  }
  // Content is checked only after the shape has parsed. A name or endpoint that parses but is out
  // of range gives BAD_VALUE.
  if (!isValidServiceName(registration->name) ||
      !endpointFromString16(endpoint, &registration->endpoint)) {
    return BAD_VALUE;
  }
  return OK;
}

status_t decodeLookupRequest(const FrameView& frame, String16* name) {
  ItemReader reader(nullptr, 0);
  if (!payloadOf(frame, kLookupRequest, &reader) || !readText(reader, name) ||
      reader.remaining() != 0) {
    return BAD_PARCEL;
  }
  return OK;
}

status_t decodeListRequest(const FrameView& frame, String16* after, bool* fromStart) {
  ItemReader reader(nullptr, 0);
  // `fromStart` receives the null flag of `after`, so a null `after` means listing from the first
  // name.
  if (!payloadOf(frame, kListRequest, &reader) || reader.readString16(after, fromStart) != OK ||
      reader.remaining() != 0) {
    return BAD_PARCEL;
  }
  return OK;
}

status_t decodeStatusReply(const FrameView& frame) {
  ItemReader reader(nullptr, 0);
  return readReplyStatus(frame, &reader);
}

status_t decodeLookupReply(const FrameView& frame, Location* location) {
  ItemReader reader(nullptr, 0);
  status_t status = readReplyStatus(frame, &reader);
  // A refusal returns before the body is read, so *location is left untouched.
  if (status != OK) return status;
  String16 endpoint;
  if (!readText(reader, &endpoint) || !endpointFromString16(endpoint, &location->endpoint) ||
      reader.readInt32(&location->handle) != OK) {
    return BAD_PARCEL;
  }
  return OK;
}

status_t decodeListReply(const FrameView& frame, std::vector<String16>* names, bool* more) {
  ItemReader reader(nullptr, 0);
  status_t status = readReplyStatus(frame, &reader);
  if (status != OK) return status;
  int32_t count = 0;
  // A negative count is refused before the loop.
  if (reader.readInt32(&count) != OK || count < 0) return BAD_PARCEL;
  for (int32_t i = 0; i < count; ++i) {
    String16 name;
    if (!readText(reader, &name)) return BAD_PARCEL;
    // Names are added after whatever *names already holds. A failure part way leaves the names
    // read so far in place.
    names->push_back(std::move(name));
  }
  int32_t moreFlag = 0;
  if (reader.readInt32(&moreFlag) != OK) return BAD_PARCEL;
  *more = moreFlag != 0;
  return OK;
}

}  // namespace ipc::wire
