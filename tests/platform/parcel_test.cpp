// Parcel items: exact wire bytes, round trips, and reads that must fail
// without moving the read position or touching memory past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ipc/IBinder.h"
#include "ipc/Parcel.h"
#include "ipc/TextOutput.h"

namespace {

using ipc::Parcel;
using ipc::String16;
using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const Parcel& parcel) { return Bytes(parcel.data(), parcel.data() + parcel.dataSize()); }

Parcel parcelOf(const Bytes& bytes) {
  Parcel parcel;
  EXPECT_EQ(parcel.setData(bytes.data(), bytes.size()), ipc::OK);
  return parcel;
}

struct WireCase {
  const char* name;
  std::function<void(Parcel&)> write;
  Bytes expected;
};

class ParcelWireTest : public testing::TestWithParam<WireCase> {};

TEST_P(ParcelWireTest, WritesExactlyTheDocumentedBytes) {
  Parcel parcel;
  GetParam().write(parcel);
  EXPECT_EQ(bytesOf(parcel), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Items, ParcelWireTest,
    testing::Values(
        WireCase{"Int32", [](Parcel& p) { p.writeInt32(0x01020304); }, {4, 3, 2, 1}},
        WireCase{"NegativeInt32", [](Parcel& p) { p.writeInt32(-2); }, {0xfe, 0xff, 0xff, 0xff}},
        // Empty: length 0, the terminator unit, two bytes of padding.
        WireCase{"EmptyString", [](Parcel& p) { p.writeString16(String16()); }, {0, 0, 0, 0, 0, 0, 0, 0}},
        WireCase{"NullString", [](Parcel& p) { p.writeString16(nullptr, 0); }, {0xff, 0xff, 0xff, 0xff}},
        // Odd length: 1 unit + terminator is exactly 4 bytes, no padding.
        WireCase{"OneUnit", [](Parcel& p) { p.writeString16(String16("A")); }, {1, 0, 0, 0, 'A', 0, 0, 0}},
        WireCase{"TwoUnits", [](Parcel& p) { p.writeString16(String16("AB")); },
                 {2, 0, 0, 0, 'A', 0, 'B', 0, 0, 0, 0, 0}},
        WireCase{"NonAsciiUnit", [](Parcel& p) { p.writeString16(String16("\xc3\xa9")); },
                 {1, 0, 0, 0, 0xe9, 0, 0, 0}},
        WireCase{"InterfaceToken", [](Parcel& p) { p.writeInterfaceToken(String16("a.B")); },
                 {3, 0, 0, 0, 'a', 0, '.', 0, 'B', 0, 0, 0}},
        WireCase{"NullBinder", [](Parcel& p) { p.writeStrongBinder(nullptr); }, {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<WireCase>& testCase) { return std::string(testCase.param.name); });

TEST(ParcelTest, EveryItemReadsBackInOrder) {
  const std::vector<String16> strings = {String16(), String16("x"), String16("xy"), String16("xyz"),
                                         String16("\xf0\x9f\x98\x80 smile")};
  Parcel parcel;
  parcel.writeInterfaceToken(String16("demo.IThing"));
  parcel.writeInt32(INT32_MIN);
  for (const auto& text : strings) parcel.writeString16(text);
  parcel.writeString16(nullptr, 0);
  parcel.writeStrongBinder(nullptr);
  parcel.writeInt32(INT32_MAX);

  EXPECT_TRUE(parcel.enforceInterface(String16("demo.IThing")));
  EXPECT_EQ(parcel.readInt32(), INT32_MIN);
  for (const auto& text : strings) {
    String16 read;
    bool isNull = true;
    ASSERT_EQ(parcel.readString16(&read, &isNull), ipc::OK);
    EXPECT_EQ(read, text);
    EXPECT_FALSE(isNull);
  }
  String16 nullText;
  bool isNull = false;
  ASSERT_EQ(parcel.readString16(&nullText, &isNull), ipc::OK);
  EXPECT_TRUE(isNull);
  ipc::sp<ipc::IBinder> binder;
  EXPECT_EQ(parcel.readStrongBinder(&binder), ipc::OK);
  EXPECT_EQ(binder, nullptr);
  EXPECT_EQ(parcel.readInt32(), INT32_MAX);
  EXPECT_EQ(parcel.dataAvail(), 0u);
}

TEST(ParcelTest, InterfaceTokenMismatchIsRejected) {
  Parcel parcel;
  parcel.writeInterfaceToken(String16("demo.IEcho"));
  parcel.writeString16(nullptr, 0);
  EXPECT_FALSE(parcel.enforceInterface(String16("demo.IEch")));
  parcel.setDataPosition(4 + 12 * 2);
  EXPECT_FALSE(parcel.enforceInterface(String16("")));  // a null token matches nothing
}

struct MalformedCase {
  const char* name;
  Bytes bytes;
  ipc::status_t expected;
};

class ParcelMalformedStringTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(ParcelMalformedStringTest, FailsAndLeavesTheParcelUsable) {
  Parcel parcel = parcelOf(GetParam().bytes);
  String16 text("untouched");
  EXPECT_EQ(parcel.readString16(&text), GetParam().expected);
  EXPECT_EQ(text, String16("untouched"));
  EXPECT_EQ(parcel.dataPosition(), 0u);
  // The same bytes still read as a plain int32 afterwards.
  if (parcel.dataSize() >= 4) {
    int32_t word = 0;
    EXPECT_EQ(parcel.readInt32(&word), ipc::OK);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, ParcelMalformedStringTest,
    testing::Values(
        MalformedCase{"Empty", {}, ipc::NOT_ENOUGH_DATA},
        MalformedCase{"ShortLengthWord", {1, 0}, ipc::NOT_ENOUGH_DATA},
        MalformedCase{"MinusTwo", {0xfe, 0xff, 0xff, 0xff}, ipc::BAD_PARCEL},
        MalformedCase{"MostNegative", {0, 0, 0, 0x80, 0, 0, 0, 0}, ipc::BAD_PARCEL},
        MalformedCase{"HugeLength", {0xff, 0xff, 0xff, 0x7f, 'a', 0, 0, 0}, ipc::NOT_ENOUGH_DATA},
        MalformedCase{"OneUnitTooLong", {2, 0, 0, 0, 'a', 0, 'b', 0}, ipc::NOT_ENOUGH_DATA},
        MalformedCase{"MissingPadding", {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}, ipc::NOT_ENOUGH_DATA},
        MalformedCase{"TerminatorNotZero", {1, 0, 0, 0, 'a', 0, 'b', 0}, ipc::BAD_PARCEL},
        MalformedCase{"PaddingNotZero", {0, 0, 0, 0, 0, 0, 1, 0}, ipc::BAD_PARCEL}),
    [](const testing::TestParamInfo<MalformedCase>& testCase) { return std::string(testCase.param.name); });

TEST(ParcelTest, ReadsPastTheEndFailWithoutMoving) {
  Parcel parcel = parcelOf({1, 0, 0, 0, 2, 0});
  EXPECT_EQ(parcel.readInt32(), 1);
  int32_t value = 99;
  EXPECT_EQ(parcel.readInt32(&value), ipc::NOT_ENOUGH_DATA);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(parcel.readInt32(), 0);
  EXPECT_EQ(parcel.readString16(), String16());
  ipc::sp<ipc::IBinder> binder;
  EXPECT_EQ(parcel.readStrongBinder(&binder), ipc::NOT_ENOUGH_DATA);
  EXPECT_EQ(parcel.dataPosition(), 4u);
  parcel.setDataPosition(1000);
  EXPECT_EQ(parcel.dataPosition(), parcel.dataSize());
}

TEST(ParcelTest, OnlyTheNullBinderTravels) {
  Parcel parcel = parcelOf({1, 0, 0, 0, 0, 0, 0, 0});
  ipc::sp<ipc::IBinder> binder;
  EXPECT_EQ(parcel.readStrongBinder(&binder), ipc::BAD_PARCEL);
  EXPECT_EQ(parcel.dataPosition(), 0u);

  class Object : public ipc::LocalBinder {
   public:
    Object() : LocalBinder(String16("x")) {}
    ipc::status_t onTransaction(uint32_t, const Parcel&, Parcel*, uint32_t) override { return ipc::OK; }
  };
  Parcel out;
  EXPECT_EQ(out.writeStrongBinder(ipc::make<Object>()), ipc::BAD_VALUE);
  EXPECT_EQ(out.dataSize(), 0u);
}

TEST(ParcelTest, SizeLimitRefusesWritesWithoutChangingTheParcel) {
  Parcel parcel;
  std::u16string big(Parcel::kMaxDataSize / 2 - 4, u'a');
  ASSERT_EQ(parcel.writeString16(big.data(), big.size()), ipc::OK);
  size_t size = parcel.dataSize();
  EXPECT_EQ(parcel.writeString16(String16("more than fits")), ipc::TOO_LARGE);
  EXPECT_EQ(parcel.dataSize(), size);
  while (parcel.dataSize() < Parcel::kMaxDataSize) ASSERT_EQ(parcel.writeInt32(7), ipc::OK);
  EXPECT_EQ(parcel.writeInt32(7), ipc::TOO_LARGE);
  Bytes tooMany(Parcel::kMaxDataSize + 1);
  EXPECT_EQ(parcel.setData(tooMany.data(), tooMany.size()), ipc::TOO_LARGE);
}

TEST(ParcelTest, ErrorReplacesTheContentsUntilNewDataArrives) {
  Parcel parcel;
  parcel.writeInt32(5);
  parcel.setError(ipc::DEAD_OBJECT);
  EXPECT_EQ(parcel.errorCheck(), ipc::DEAD_OBJECT);
  EXPECT_EQ(parcel.dataSize(), 0u);
  Bytes bytes{1, 2, 3, 4};
  parcel.setData(bytes.data(), bytes.size());
  EXPECT_EQ(parcel.errorCheck(), ipc::OK);
}

struct PrintCase {
  const char* name;
  size_t size;
  const char* expected;
};

class ParcelPrintTest : public testing::TestWithParam<PrintCase> {};

// Bytes 0x41, 0x42, ... with a few unprintable ones, so both hexdump
// columns are checked.
TEST_P(ParcelPrintTest, PrintsInHexdumpLayout) {
  Bytes bytes;
  for (size_t i = 0; i < GetParam().size; ++i) bytes.push_back(i % 5 == 4 ? uint8_t(0x7f + i) : uint8_t('A' + i));
  Parcel parcel = parcelOf(bytes);
  ipc::StringTextOutput text;
  parcel.print(text, 0);
  EXPECT_EQ(text.str(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ParcelPrintTest,
    testing::Values(
        PrintCase{"Empty", 0, "Parcel(0 bytes)"},
        PrintCase{"OneByte", 1,
                  "Parcel(1 bytes)\n"
                  "  00000000  41                                                |A|"},
        PrintCase{"OneLine", 16,
                  "Parcel(16 bytes)\n"
                  "  00000000  41 42 43 44 83 46 47 48  49 88 4b 4c 4d 4e 8d 50  |ABCD.FGHI.KLMN.P|"},
        PrintCase{"OneLineAndOneByte", 17,
                  "Parcel(17 bytes)\n"
                  "  00000000  41 42 43 44 83 46 47 48  49 88 4b 4c 4d 4e 8d 50  |ABCD.FGHI.KLMN.P|\n"
                  "  00000010  51                                                |Q|"}),
    [](const testing::TestParamInfo<PrintCase>& testCase) { return std::string(testCase.param.name); });

TEST(ParcelTest, PrintsTheExampleOfFourBytesAndAnError) {
  Parcel parcel;
  parcel.writeInt32(1);
  ipc::StringTextOutput text;
  parcel.print(text);
  EXPECT_EQ(text.str(),
            "Parcel(4 bytes)\n  00000000  01 00 00 00                                       |....|");

  Parcel failed;
  failed.setError(ipc::DEAD_OBJECT);
  ipc::StringTextOutput error;
  failed.print(error);
  EXPECT_EQ(error.str(), "Parcel(error: -32 DEAD_OBJECT: the object's host has gone)");
}

}  // namespace
