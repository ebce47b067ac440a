// Bytes on the wire, in-process: parcel items (exact bytes, round trips,
// reads that must fail without moving the read position or touching memory
// past the end, print), frames, registration payloads, and the ownership of
// names in the manager's registry.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Frame.h"
#include "ManagerProtocol.h"
#include "ServiceRegistry.h"
#include "WireFormat.h"
#include "frame_cuts.h"
#include "ipc/Parcel.h"
#include "ipc/RemoteBinder.h"
#include "ipc/TextOutput.h"

namespace {

using ipc::Parcel;
using ipc::String16;
using Bytes = std::vector<uint8_t>;
using ipc::wire::Frame;
using ipc::wire::FrameDecoder;

// Copies the parcel's contents from the first byte to dataSize, whatever the read position is, so
// it shows what was written rather than what is left to read.
Bytes bytesOf(const Parcel& parcel) { return Bytes(parcel.data(), parcel.data() + parcel.dataSize()); }

// Builds the decoder's input from the vector's pointer and size; callers pass a vector that lives
// for the whole decode, as the registration loop does with request.payload.
ipc::wire::FrameView viewOf(uint32_t type, const Bytes& payload) { return {type, payload.data(), payload.size()}; }

// A setData failure is recorded as a test failure, but the parcel is still returned so the calling
// test goes on.
Parcel parcelOf(const Bytes& bytes) {
  Parcel parcel;
  EXPECT_EQ(parcel.setData(bytes.data(), bytes.size()), ipc::OK);
  return parcel;
}

// Each 32-bit word is little-endian, so 0x01020304 is written as 4, 3, 2, 1. A string is a unit
// count, its UTF-16 units, a zero terminator unit, then zeros up to a 4-byte boundary. "AB" is 4 +
// 4 + 2 = 10 bytes, padded to 12. "A" is 4 + 2 + 2 = 8 and needs no padding. The null string is
// the count -1 with nothing after it.
TEST(ParcelTest, EveryItemHasTheDocumentedBytesAndReadsBack) {
  const std::vector<const char*> strings = {"", nullptr, "A", "AB", "\xf0\x9f\x98\x80"};
  Parcel parcel;
  parcel.writeInt32(0x01020304);
  parcel.writeInt32(-2);
  // The null entry goes through the pointer-and-length overload, which writes the -1 count; every
  // other entry is a real string, the empty one included.
  for (const char* text : strings) text ? parcel.writeString16(String16(text)) : parcel.writeString16(nullptr, 0);
  parcel.writeInterfaceToken(String16("a.\xe2\x82\xac"));
  parcel.writeStrongBinder(nullptr);
  // The refused binder adds no bytes: the expected dump ends with the eight zero bytes of the null
  // binder.
  EXPECT_EQ(parcel.writeStrongBinder(ipc::make<ipc::RemoteBinder>("@nowhere", 1)), ipc::BAD_VALUE);
  EXPECT_EQ(Bytes(parcel.data(), parcel.data() + parcel.dataSize()),
            (Bytes{4,    3,    2,    1,                                               // int32
                   0xfe, 0xff, 0xff, 0xff,                                            // -2
                   0,    0,    0,    0,    0,    0,    0,    0,                       // "": length, terminator, padding
                   0xff, 0xff, 0xff, 0xff,                                            // the null string
                   1,    0,    0,    0,    'A',  0,    0,    0,                       // odd length: no padding
                   2,    0,    0,    0,    'A',  0,    'B',  0,    0,    0,    0, 0,  // even length: padding
                   2,    0,    0,    0,    0x3d, 0xd8, 0x00, 0xde, 0,    0,    0, 0,  // a surrogate pair
                   3,    0,    0,    0,    'a',  0,    '.',  0,    0xac, 0x20, 0, 0,  // interface token
                   0,    0,    0,    0,    0,    0,    0,    0}));                    // null binder; nothing after it

  EXPECT_EQ(parcel.readInt32(), 0x01020304);
  EXPECT_EQ(parcel.readInt32(), -2);
  for (const char* text : strings) {
    // Both outputs start out opposite to the expected result, so the checks below prove
    // readString16 overwrites the text and the null flag each time.
    String16 read("stale");
    bool isNull = text != nullptr;
    ASSERT_EQ(parcel.readString16(&read, &isNull), ipc::OK);
    EXPECT_EQ(read, String16(text));
    EXPECT_EQ(isNull, text == nullptr);
  }
  // The token was written as an ordinary string of three units, so it is read back at the position
  // where it was written, right after the strings.
  EXPECT_TRUE(parcel.enforceInterface(String16("a.\xe2\x82\xac")));
  // The binder starts out non-null so that reading the null binder has to clear it rather than
  // leave it alone.
  ipc::sp<ipc::IBinder> binder = ipc::make<ipc::RemoteBinder>("@nowhere", 1);
  EXPECT_EQ(parcel.readStrongBinder(&binder), ipc::OK);
  EXPECT_EQ(binder, nullptr);
  // Nothing is left unread, so the reads used exactly the bytes the writes produced.
  EXPECT_EQ(parcel.dataAvail(), 0u);

  Parcel tokens;
  tokens.writeInterfaceToken(String16("demo.IThing"));
  tokens.writeString16(nullptr, 0);
  EXPECT_FALSE(tokens.enforceInterface(String16("demo.IThin")));  // a prefix does not match
  EXPECT_FALSE(tokens.enforceInterface(String16()));              // a null token matches nothing
}

// Traces: "one unit too long" declares 2 units, which need 4 + 4 + 2 bytes padded to 12, but only
// 8 are there. "huge length" declares 0x7fffffff units and must report too little data rather than
// wrap. Only -1 means null, so -2 and the most negative count are malformed. A terminator or
// padding that is not zero makes the parcel bad.
TEST(ParcelTest, MalformedStringsFailAndLeaveTheParcelUsable) {
  const struct {
    const char* name;
    Bytes bytes;
    ipc::status_t expected;
  } cases[] = {
      {"empty", {}, ipc::NOT_ENOUGH_DATA},
      {"short length word", {1, 0}, ipc::NOT_ENOUGH_DATA},
      {"length -2", {0xfe, 0xff, 0xff, 0xff}, ipc::BAD_PARCEL},
      {"most negative length", {0, 0, 0, 0x80, 0, 0, 0, 0}, ipc::BAD_PARCEL},
      {"huge length", {0xff, 0xff, 0xff, 0x7f, 'a', 0, 0, 0}, ipc::NOT_ENOUGH_DATA},
      {"one unit too long", {2, 0, 0, 0, 'a', 0, 'b', 0}, ipc::NOT_ENOUGH_DATA},
      {"missing padding", {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}, ipc::NOT_ENOUGH_DATA},
      {"terminator not zero", {1, 0, 0, 0, 'a', 0, 'b', 0}, ipc::BAD_PARCEL},
      {"padding not zero", {0, 0, 0, 0, 0, 0, 1, 0}, ipc::BAD_PARCEL},
  };
  for (const auto& malformed : cases) {
    SCOPED_TRACE(malformed.name);
    Parcel parcel = parcelOf(malformed.bytes);
    String16 text("untouched");
    // A failed read must leave the caller's string as it was and the read position at zero.
    EXPECT_EQ(parcel.readString16(&text), malformed.expected);
    EXPECT_EQ(text, String16("untouched"));
    EXPECT_EQ(parcel.dataPosition(), 0u);
    int32_t word = 0;
    // The parcel stays usable: a plain word read then works whenever at least four bytes exist.
    EXPECT_EQ(parcel.readInt32(&word), parcel.dataSize() >= 4 ? ipc::OK : ipc::NOT_ENOUGH_DATA);
  }
}

TEST(ParcelTest, BadReadsFailWithoutMoving) {
  // The bytes are two whole words (1 and 0) and two stray bytes; a 1 in a binder's place is not
  // the null binder's zero.
  Parcel parcel = parcelOf({1, 0, 0, 0, 0, 0, 0, 0, 2, 0});
  ipc::sp<ipc::IBinder> binder;
  EXPECT_EQ(parcel.readStrongBinder(&binder), ipc::BAD_PARCEL);  // only the null binder exists
  EXPECT_EQ(parcel.dataPosition(), 0u);
  EXPECT_EQ(parcel.readInt32(), 1);
  EXPECT_EQ(parcel.readInt32(), 0);
  int32_t value = 99;
  EXPECT_EQ(parcel.readInt32(&value), ipc::NOT_ENOUGH_DATA);  // past the end
  EXPECT_EQ(value, 99);
  // A string read that fails returns the default String16 instead of a status.
  EXPECT_EQ(parcel.readString16(), String16());
  EXPECT_EQ(parcel.readStrongBinder(&binder), ipc::NOT_ENOUGH_DATA);
  // All of the failed reads past the first eight bytes left the position where the two good reads
  // put it.
  EXPECT_EQ(parcel.dataPosition(), 8u);
  // A position past the end is clamped to dataSize, which is 10 here.
  parcel.setDataPosition(1000);
  EXPECT_EQ(parcel.dataPosition(), parcel.dataSize());
}

// A parcel fills up to exactly kMaxDataSize. The write that would pass it
// writes nothing and puts the parcel in an error state: every later write
// does nothing, however small, until new data replaces the contents.
TEST(ParcelTest, AWriteThatFailsMakesTheParcelCarryTheErrorFromThenOn) {
  Parcel full;
  while (full.dataSize() < Parcel::kMaxDataSize) ASSERT_EQ(full.writeInt32(7), ipc::OK);
  EXPECT_EQ(full.dataSize(), Parcel::kMaxDataSize);
  EXPECT_EQ(full.errorCheck(), ipc::OK);
  EXPECT_EQ(full.writeInt32(7), ipc::TOO_LARGE);
  EXPECT_EQ(full.dataSize(), Parcel::kMaxDataSize);

  const struct {
    const char* name;
    ipc::status_t (*fail)(Parcel&);
    ipc::status_t expected;
  } failures[] = {
      {"string past the limit",
       [](Parcel& parcel) {
         // kMaxDataSize / 2 units take kMaxDataSize bytes for the text alone, so with the word
         // already written and the count word the string cannot fit.
         std::u16string big(Parcel::kMaxDataSize / 2, u'a');
         return parcel.writeString16(big.data(), big.size());
       },
       ipc::TOO_LARGE},
      {"non-null binder",
       [](Parcel& parcel) { return parcel.writeStrongBinder(ipc::make<ipc::RemoteBinder>("@nowhere", 1)); },
       ipc::BAD_VALUE},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    Parcel parcel;
    // One good word written before the failure, so the dump check can show that earlier data
    // survives and later data never lands.
    parcel.writeInt32(1);
    EXPECT_EQ(failure.fail(parcel), failure.expected);
    EXPECT_EQ(parcel.errorCheck(), failure.expected);
    EXPECT_EQ(parcel.writeInt32(2), failure.expected);
    EXPECT_EQ(parcel.writeString16(String16("x")), failure.expected);
    EXPECT_EQ(parcel.writeStrongBinder(nullptr), failure.expected);
    EXPECT_EQ(bytesOf(parcel), (Bytes{1, 0, 0, 0})) << "nothing after the failed write";
    ipc::StringTextOutput text;
    parcel.print(text);
    EXPECT_EQ(text.str().rfind("Parcel(error: ", 0), 0u) << text.str();
    // Replacing the contents, even with nothing, is what clears the stored error; after it, writes
    // succeed again.
    EXPECT_EQ(parcel.setData(nullptr, 0), ipc::OK);
    EXPECT_EQ(parcel.errorCheck(), ipc::OK);
    EXPECT_EQ(parcel.writeInt32(3), ipc::OK);
  }
  // One byte over the limit is refused by setData as well as by writes.
  Bytes tooMany(Parcel::kMaxDataSize + 1);
  EXPECT_EQ(full.setData(tooMany.data(), tooMany.size()), ipc::TOO_LARGE);
}

TEST(ParcelTest, PrintsInHexdumpLayoutOrTheError) {
  const struct {
    size_t size;
    const char* expected;
  } cases[] = {
      {0, "Parcel(0 bytes)"},
      {1,
       "Parcel(1 bytes)\n"
       "  00000000  41                                                |A|"},
      {16,
       "Parcel(16 bytes)\n"
       "  00000000  41 42 43 44 83 46 47 48  49 1b 4b 4c 4d 4e 8d 50  |ABCD.FGHI.KLMN.P|"},
      {17,
       "Parcel(17 bytes)\n"
       "  00000000  41 42 43 44 83 46 47 48  49 1b 4b 4c 4d 4e 8d 50  |ABCD.FGHI.KLMN.P|\n"
       "  00000010  51                                                |Q|"},
  };
  for (const auto& printCase : cases) {
    SCOPED_TRACE(printCase.size);
    Bytes bytes;  // 0x41, 0x42, ... with every fifth byte unprintable, one of them ESC
    for (size_t i = 0; i < printCase.size; ++i) {
      // Traced: i = 4 gives 0x83, i = 9 gives ESC (0x1b), i = 14 gives 0x8d; the rest are 'A' + i,
      // so the dump shows '.' at those three places in the character column.
      const uint8_t unprintable = i == 9 ? 0x1b : uint8_t(0x7f + i);
      bytes.push_back(i % 5 == 4 ? unprintable : uint8_t('A' + i));
    }
    ipc::StringTextOutput text;
    parcelOf(bytes).print(text, 0);
    EXPECT_EQ(text.str(), printCase.expected);
  }

  Parcel failed = parcelOf({1, 2, 3, 4});
  failed.setError(ipc::DEAD_OBJECT);  // replaces the contents
  EXPECT_EQ(failed.errorCheck(), ipc::DEAD_OBJECT);
  EXPECT_EQ(failed.dataSize(), 0u);
  ipc::StringTextOutput text;
  failed.print(text);
  EXPECT_EQ(text.str(), "Parcel(error: -32 DEAD_OBJECT: the object's host has gone)");
  EXPECT_EQ(failed.setData(nullptr, 0), ipc::OK);  // until new data arrives
  EXPECT_EQ(failed.errorCheck(), ipc::OK);
}

// A frame starts with "IPC1"; a header with the wrong magic or announcing
// more than the limit is refused as soon as its 12 bytes are in.
TEST(FrameDecoderTest, RejectsBadHeadersAtOnce) {
  using ipc::wire::FrameStatus;
  // The magic is the four bytes "IPC1" read as a little-endian word.
  EXPECT_EQ(ipc::wire::loadLittleEndian32(reinterpret_cast<const uint8_t*>("IPC1")), ipc::wire::kFrameMagic);
  // Starts from a real 12-byte header of an empty frame of type 1, then overwrites the magic at
  // offset 0 and the payload length at offset 8.
  auto header = [](uint32_t magic, uint32_t length) {
    Bytes bytes = ipc::wire::encodeFrame(1, {});
    ipc::wire::storeLittleEndian32(bytes.data(), magic);
    ipc::wire::storeLittleEndian32(bytes.data() + 8, length);
    return bytes;
  };
  const uint32_t magic = ipc::wire::kFrameMagic;
  // A length of exactly kMaxPayloadSize is allowed, so the decoder waits for the payload; three
  // bytes are too few for a header and also mean waiting.
  const std::pair<Bytes, FrameStatus> cases[] = {
      {header(0x31435048, 0), FrameStatus::kBadMagic},
      {header(magic, ipc::wire::kMaxPayloadSize + 1), FrameStatus::kTooLarge},
      {header(magic, 0xffffffff), FrameStatus::kTooLarge},
      {header(magic, ipc::wire::kMaxPayloadSize), FrameStatus::kNeedMore},
      {Bytes{'I', 'P', 'C'}, FrameStatus::kNeedMore},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes));
    // A fresh decoder for each case, so no refused header lingers into the next one.
    FrameDecoder decoder;
    decoder.append(bytes.data(), bytes.size());
    Frame frame;
    EXPECT_EQ(decoder.next(&frame), expected);
  }
}

// Frames of payloads of 0, 1, 11, 12 and 13 bytes, cut anywhere (a piece
// may end inside a header, at its end, or 12 bytes or less before the end
// of a frame): the client's decoder gives exactly the frames sent.
TEST(FrameDecoderTest, EveryWayOfCuttingTheStreamGivesTheSameFrames) {
  std::vector<Frame> sent;
  Bytes stream;
  // Sizes around 12, the header's length, put cut points on each side of header and payload
  // boundaries.
  for (size_t size : {0, 1, 11, 12, 13}) {
    Frame frame{static_cast<uint32_t>(100 + size), Bytes(size)};
    // Byte values size * 16 + i differ between frames (at most 13 * 16 + 12 = 220), so a payload
    // mixed up with another frame's would show.
    for (size_t i = 0; i < size; ++i) frame.payload[i] = static_cast<uint8_t>(size * 16 + i);
    ipc::wire::appendFrame(frame.type, {{frame.payload.data(), size}}, &stream);
    sent.push_back(frame);
  }
  for (const auto& cut : platformtest::everyCut(stream.size())) {
    SCOPED_TRACE(testing::PrintToString(cut));
    FrameDecoder decoder;
    std::vector<Frame> received;
    size_t offset = 0;
    for (size_t piece : cut) {
      decoder.append(stream.data() + offset, piece);
      offset += piece;
      // After each piece, every complete frame is drained, because one piece can finish several
      // frames.
      for (Frame frame; decoder.next(&frame) == ipc::wire::FrameStatus::kFrame;) received.push_back(frame);
    }
    ASSERT_EQ(received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(received[i].type, sent[i].type);
      EXPECT_EQ(received[i].payload, sent[i].payload);
    }
    // Nothing may remain buffered once all pieces have been fed in.
    EXPECT_EQ(decoder.buffered(), 0u);
  }
}

// A registration payload: name (none for the null string), endpoint,
// handle 1, and with `trailing` one word too many.
Bytes registration(const std::optional<std::u16string>& name, const char* endpoint, bool trailing = false) {
  ipc::Parcel payload;
  // A null name goes through the overload that writes the -1 count, which the decoder must refuse
  // as BAD_PARCEL.
  name ? payload.writeString16(name->data(), name->size()) : payload.writeString16(nullptr, 0);
  payload.writeString16(String16(endpoint));
  payload.writeInt32(1);
  if (trailing) payload.writeInt32(0);
  return bytesOf(payload);
}

// Payloads a hostile client might send: each must be refused, not crash.
// A name must be 1 to 255 UTF-16 units of well-formed UTF-16 without
// control characters.
TEST(ManagerProtocolTest, MalformedRegistrationsAreRefused) {
  // kMaxNameLength ASCII characters become the same number of UTF-16 units, so these two strings
  // sit at the limit and one past it.
  const std::string longest(ipc::wire::kMaxNameLength, 'n');
  const std::string tooLong(ipc::wire::kMaxNameLength + 1, 'n');
  const struct {
    const char* name;
    Bytes payload;
    ipc::status_t expected;
  } cases[] = {
      {"well-formed", registration(u"a", "@e"), ipc::OK},
      {"longest name", registration(std::u16string(longest.begin(), longest.end()), "@e"), ipc::OK},
      {"surrogate pair", registration(u"a\xd83d\xde00", "@e"), ipc::OK},
      {"empty payload", {}, ipc::BAD_PARCEL},
      {"null name", registration(std::nullopt, "@e"), ipc::BAD_PARCEL},
      {"trailing bytes", registration(u"a", "@e", true), ipc::BAD_PARCEL},
      {"empty name", registration(u"", "@e"), ipc::BAD_VALUE},
      {"name one unit too long", registration(std::u16string(tooLong.begin(), tooLong.end()), "@e"), ipc::BAD_VALUE},
      {"lone high surrogate", registration(u"a\xd83d", "@e"), ipc::BAD_VALUE},
      {"lone low surrogate",
       registration(u"\xde00"
                    u"a",
                    "@e"),
       ipc::BAD_VALUE},
      {"reversed pair", registration(u"\xde00\xd83d", "@e"), ipc::BAD_VALUE},
      {"NUL unit", registration(std::u16string(u"a\0b", 3), "@e"), ipc::BAD_VALUE},
      {"escape", registration(u"a\x1b[2J", "@e"), ipc::BAD_VALUE},
      {"C1 control", registration(u"a\x85", "@e"), ipc::BAD_VALUE},
      {"non-ASCII endpoint", registration(u"a", "@\xc3\xa9"), ipc::BAD_VALUE},
  };
  for (const auto& request : cases) {
    SCOPED_TRACE(request.name);
    ipc::wire::Registration decoded;
    // Every payload goes in as a register-request frame; the decoder checks that the whole payload
    // is consumed, so the trailing word alone makes it BAD_PARCEL.
    EXPECT_EQ(ipc::wire::decodeRegisterRequest(viewOf(ipc::wire::kRegisterRequest, request.payload), &decoded),
              request.expected);
  }
  // Descriptors follow the same rules, but may be empty.
  EXPECT_TRUE(ipc::wire::isValidDescriptor(String16()));
  EXPECT_TRUE(ipc::wire::isValidDescriptor(String16(longest.c_str())));
  EXPECT_FALSE(ipc::wire::isValidDescriptor(String16(tooLong.c_str())));
  // A name ending in a lone high surrogate fails as a descriptor too.
  EXPECT_FALSE(ipc::wire::isValidDescriptor(String16(u"x\xd800", 2)));
}

TEST(ServiceRegistryTest, NamesBelongToTheirOwner) {
  ipcmanager::ServiceRegistry registry;
  // An entry gives the endpoint, the handle, and the value that remove compares; the same name
  // with a different third value is refused and the first entry stays.
  EXPECT_EQ(registry.add(String16("echo"), {"@a", 1, 1}), ipc::OK);
  EXPECT_EQ(registry.add(String16("echo"), {"@b", 1, 2}), ipc::ALREADY_EXISTS);
  EXPECT_EQ(registry.find(String16("echo"))->endpoint, "@a");
  // An add with the same third value replaces both the endpoint and the handle.
  EXPECT_EQ(registry.add(String16("echo"), {"@a2", 5, 1}), ipc::OK);  // the owner may update
  EXPECT_EQ(registry.find(String16("echo"))->handle, 5);
  registry.remove(String16("echo"), 2);  // not the owner: no effect
  EXPECT_NE(registry.find(String16("echo")), nullptr);
  registry.remove(String16("echo"), 1);
  EXPECT_EQ(registry.find(String16("echo")), nullptr);
}

}  // namespace
