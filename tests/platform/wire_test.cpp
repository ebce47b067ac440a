// The frame codec, the manager's message payloads and its name registry,
// exercised in-process with hand-made bytes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Frame.h"
#include "ManagerProtocol.h"
#include "ServiceRegistry.h"
#include "TransactionProtocol.h"
#include "ipc/Parcel.h"

namespace {

using ipc::String16;
using ipc::wire::Frame;
using ipc::wire::FrameDecoder;
using Bytes = std::vector<uint8_t>;

// Builds a raw 12-byte frame header with no payload: the magic, the type and the payload length,
// each stored little-endian at offsets 0, 4 and 8. This lets the tests hand the decoder headers
// that encodeFrame would never produce.
Bytes header(uint32_t magic, uint32_t type, uint32_t length) {
  Bytes bytes(12);
  ipc::wire::storeLittleEndian32(bytes.data(), magic);
  ipc::wire::storeLittleEndian32(bytes.data() + 4, type);
  ipc::wire::storeLittleEndian32(bytes.data() + 8, length);
  return bytes;
}

// Feeding one byte per append call checks that the decoder keeps partial headers and payloads
// buffered across calls. It reports kFrame only once a whole frame is present, and the inner loop
// drains every complete frame after each byte.
TEST(FrameDecoderTest, ReassemblesFramesFedOneByteAtATime) {
  Bytes stream = ipc::wire::encodeFrame(7, {});
  Bytes second = ipc::wire::encodeFrame(9, {{reinterpret_cast<const uint8_t*>("abcde"), 5}});
  stream.insert(stream.end(), second.begin(), second.end());
  // The stream begins with the bytes 'I','P','C','1', which pins the byte order the magic takes on
  // the wire and not just its numeric value.
  EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 4), (Bytes{'I', 'P', 'C', '1'}));

  FrameDecoder decoder;
  std::vector<Frame> frames;
  for (uint8_t byte : stream) {
    decoder.append(&byte, 1);
    Frame frame;
    while (decoder.next(&frame) == FrameDecoder::Result::kFrame) frames.push_back(frame);
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, 7u);
  EXPECT_TRUE(frames[0].payload.empty());
  EXPECT_EQ(frames[1].type, 9u);
  EXPECT_EQ(std::string(frames[1].payload.begin(), frames[1].payload.end()), "abcde");
  // Once both frames are taken nothing stays buffered, so consumed bytes are dropped rather than
  // kept.
  EXPECT_EQ(decoder.buffered(), 0u);
}

// Each case gives a fresh decoder a header or less and no payload, so the result shows that magic
// and length are judged from the header alone, before any payload arrives.
TEST(FrameDecoderTest, RejectsBadHeadersAsSoonAsTheyArrive) {
  struct Case {
    Bytes bytes;
    FrameDecoder::Result expected;
  };
  // A length of exactly kMaxPayloadSize is accepted and merely waits for its payload, while one
  // more is kTooLarge. 0xffffffff is refused rather than wrapping. Three bytes of magic cannot be
  // judged yet, so they give kNeedMore rather than kBadMagic.
  const std::vector<Case> cases = {
      {header(0x31435048, 1, 0), FrameDecoder::Result::kBadMagic},
      {Bytes(12, 0xff), FrameDecoder::Result::kBadMagic},
      {header(ipc::wire::kFrameMagic, 1, ipc::wire::kMaxPayloadSize + 1), FrameDecoder::Result::kTooLarge},
      {header(ipc::wire::kFrameMagic, 1, 0xffffffff), FrameDecoder::Result::kTooLarge},
      {header(ipc::wire::kFrameMagic, 1, ipc::wire::kMaxPayloadSize), FrameDecoder::Result::kNeedMore},
      {Bytes{'I', 'P', 'C'}, FrameDecoder::Result::kNeedMore},
  };
  for (const auto& testCase : cases) {
    FrameDecoder decoder;
    decoder.append(testCase.bytes.data(), testCase.bytes.size());
    Frame frame;
    EXPECT_EQ(decoder.next(&frame), testCase.expected);
  }
}

TEST(ManagerProtocolTest, RequestsRoundTrip) {
  FrameDecoder decoder;
  Bytes bytes = ipc::wire::encodeRegisterRequest({String16("echo"), "@host/1/0", 3});
  decoder.append(bytes.data(), bytes.size());
  Frame frame;
  ASSERT_EQ(decoder.next(&frame), FrameDecoder::Result::kFrame);
  ipc::wire::Registration registration;
  ASSERT_EQ(ipc::wire::decodeRegisterRequest(frame, &registration), ipc::OK);
  EXPECT_EQ(registration.name, String16("echo"));
  EXPECT_EQ(registration.endpoint, "@host/1/0");
  EXPECT_EQ(registration.handle, 3);

  String16 after;
  bool fromStart = false;
  // A null "after" pointer encodes a listing from the start, which the decoder reports through
  // fromStart. The same decoder is reused here, so it must be ready for a second frame after
  // handing out the first.
  bytes = ipc::wire::encodeListRequest(nullptr);
  decoder.append(bytes.data(), bytes.size());
  ASSERT_EQ(decoder.next(&frame), FrameDecoder::Result::kFrame);
  ASSERT_EQ(ipc::wire::decodeListRequest(frame, &after, &fromStart), ipc::OK);
  EXPECT_TRUE(fromStart);
}

// Payloads a hostile client might send: each must be refused, not crash.
TEST(ManagerProtocolTest, MalformedRegistrationsAreRefused) {
  // Wraps whatever the lambda writes into a Parcel directly in a kRegisterRequest frame, bypassing
  // encodeRegisterRequest, so the decoder sees payloads a proper encoder would not build.
  auto registration = [](const std::function<void(ipc::Parcel&)>& write) {
    ipc::Parcel payload;
    write(payload);
    Frame frame{ipc::wire::kRegisterRequest, Bytes(payload.data(), payload.data() + payload.dataSize())};
    ipc::wire::Registration decoded;
    return ipc::wire::decodeRegisterRequest(frame, &decoded);
  };
  // Payloads that cannot be parsed as name, endpoint and int32 (empty, a null name, an extra
  // trailing int32) give BAD_PARCEL. Payloads that parse but hold an unacceptable value (an empty
  // name, an overlong name, non-ASCII endpoint bytes) give BAD_VALUE, so a null name and an empty
  // name are told apart.
  EXPECT_EQ(registration([](ipc::Parcel&) {}), ipc::BAD_PARCEL);
  EXPECT_EQ(registration([](ipc::Parcel& p) { p.writeString16(nullptr, 0); p.writeString16(String16("@e")); p.writeInt32(1); }),
            ipc::BAD_PARCEL);
  EXPECT_EQ(registration([](ipc::Parcel& p) { p.writeString16(String16("a")); p.writeString16(String16("@e")); p.writeInt32(1); p.writeInt32(0); }),
            ipc::BAD_PARCEL);  // trailing bytes
  EXPECT_EQ(registration([](ipc::Parcel& p) { p.writeString16(String16("")); p.writeString16(String16("@e")); p.writeInt32(1); }),
            ipc::BAD_VALUE);
  // One character longer than kMaxNameLength.
  std::string longName(ipc::wire::kMaxNameLength + 1, 'n');
  EXPECT_EQ(registration([&](ipc::Parcel& p) { p.writeString16(String16(longName.c_str())); p.writeString16(String16("@e")); p.writeInt32(1); }),
            ipc::BAD_VALUE);
  EXPECT_EQ(registration([](ipc::Parcel& p) { p.writeString16(String16("a")); p.writeString16(String16("\xc3\xa9")); p.writeInt32(1); }),
            ipc::BAD_VALUE);  // endpoints are ASCII
}

// A reply with a failure status is encoded as the header plus only 4 bytes. The int32 42 written
// into the reply parcel is dropped, and decoding returns the failure status itself.
TEST(TransactionProtocolTest, FailureRepliesCarryNoParcel) {
  ipc::Parcel reply;
  reply.writeInt32(42);
  Bytes bytes = ipc::wire::encodeTransactionReply(ipc::UNKNOWN_TRANSACTION, reply);
  EXPECT_EQ(bytes.size(), ipc::wire::kFrameHeaderSize + 4);
  FrameDecoder decoder;
  decoder.append(bytes.data(), bytes.size());
  Frame frame;
  ASSERT_EQ(decoder.next(&frame), FrameDecoder::Result::kFrame);
  ipc::Parcel decoded;
  EXPECT_EQ(ipc::wire::decodeTransactionReply(frame, &decoded), ipc::UNKNOWN_TRANSACTION);

  // An 11-byte transaction payload is too short for the transaction header, so decoding refuses it
  // with BAD_PARCEL.
  Frame truncated{ipc::wire::kTransaction, Bytes(11, 0)};
  ipc::wire::TransactionHeader transaction;
  EXPECT_EQ(ipc::wire::decodeTransaction(truncated, &transaction, &decoded), ipc::BAD_PARCEL);
}

// The third entry field acts as the owner. A different owner adding the same name gets
// ALREADY_EXISTS and the first entry stays. The same owner (1) may replace the endpoint and
// handle, and remove takes effect only when the given owner matches.
TEST(ServiceRegistryTest, NamesBelongToTheirOwner) {
  ipcmanager::ServiceRegistry registry;
  EXPECT_EQ(registry.add(String16("echo"), {"@a", 1, 1}), ipc::OK);
  EXPECT_EQ(registry.add(String16("echo"), {"@b", 1, 2}), ipc::ALREADY_EXISTS);
  EXPECT_EQ(registry.find(String16("echo"))->endpoint, "@a");
  EXPECT_EQ(registry.add(String16("echo"), {"@a2", 5, 1}), ipc::OK);  // the owner may update
  EXPECT_EQ(registry.find(String16("echo"))->handle, 5);
  registry.remove(String16("echo"), 2);  // not the owner: no effect
  EXPECT_NE(registry.find(String16("echo")), nullptr);
  registry.remove(String16("echo"), 1);
  EXPECT_EQ(registry.find(String16("echo")), nullptr);
}

// The expected order is case-sensitive, so "B" comes before "a" and "ab" before "b", and the
// non-ASCII name sorts last.
TEST(ServiceRegistryTest, PagesCoverEveryNameOnceInOrder) {
  ipcmanager::ServiceRegistry registry;
  for (const char* name : {"b", "a", "\xc3\xa9", "B", "ab"}) registry.add(String16(name), {"@x", 1, 1});
  std::vector<String16> all;
  bool more = true;
  while (more) {
    const String16* after = all.empty() ? nullptr : &all.back();
    // A limit of 8 leaves room for just one name per page, so more stays true until the last name.
    // Each call resumes strictly after the last name received, so the loop sees every name exactly
    // once.
    auto page = registry.namesAfter(after, 8, &more);  // one short name per page
    ASSERT_EQ(page.size(), 1u);
    all.insert(all.end(), page.begin(), page.end());
  }
  EXPECT_EQ(all, (std::vector<String16>{String16("B"), String16("a"), String16("ab"), String16("b"),
                                         String16("\xc3\xa9")}));
  // With a very large limit one call returns all five names and sets more to false.
  EXPECT_EQ(registry.namesAfter(nullptr, 1 << 20, &more).size(), 5u);
  EXPECT_FALSE(more);
}

}  // namespace
