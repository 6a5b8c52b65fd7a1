/*
 * Pins the binary object format from both sides against one stream assembled by hand, so that
 * writer and reader cannot agree on a shared mistake. Serialize must produce those bytes exactly,
 * and Deserialize must recover the library, class and members from them. Further tests round-trip
 * extreme values and check particular encodings. The refusal tests cut or patch the same stream at
 * known offsets and expect an error that names the field and byte, so any change to the sample
 * means recomputing the offset constants and the messages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/io/BinaryFormatter.h"
#include "tests/support/CaseName.h"

using engine::BinaryFormatter;
using ::testing::HasSubstr;

namespace {
// Turns pairs of hex digits into bytes and skips spaces, which only group the fields for the
// reader. The input must hold hex digits in whole pairs, since other characters are not detected
// and an unpaired last digit is dropped.
std::string Hex(std::string_view text) {
    std::string out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        // Setting bit 0x20 lowers a letter's case, so 'C' and 'c' both give 12.
        const int v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            // For "4C" this joins 4 and 12 into 0x4C, the letter L.
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Class "Sample" of library "Lib" with flag = true (Boolean) and count = -2 (Int32), assembled by hand.
const std::string kSample = Hex("00 01000000 FFFFFFFF 01000000 00000000" // header: root 1, header -1, v1.0
                                "0C 02000000 03 4C6962"                  // library 2 "Lib"
                                "05 01000000 06 53616D706C65 02000000"   // class 1 "Sample", 2 members
                                "04 666C6167 05 636F756E74"              // "flag", "count"
                                "00 00 01 08 02000000"                   // primitives: Boolean, Int32; lib 2
                                "01 FEFFFFFF"                            // true, -2
                                "0B");                                   // end

// Where each record of kSample starts, and a few fields inside the class record.
constexpr size_t kLibraryAt = 17, kClassAt = 26, kValuesAt = 61, kEndAt = 66;
// Offsets count from the start of the stream: the header takes 17 bytes and the library record 9,
// so the class begins at 26. Its type byte and 4-byte id put the name length at 31, and the 6
// letters after that put the member count at 38.
constexpr size_t kClassNameLengthAt = 31, kMemberCountAt = 38, kSecondNameAt = 47, kBinaryTypesAt = 53,
                 kPrimitiveTypesAt = 55, kClassLibraryAt = 57;

// The same object as kSample describes; members are written in the order listed, so flag must stay
// ahead of count.
BinaryFormatter::ClassObject SampleObject() {
    return {"Lib", "Sample", {{"flag", true}, {"count", std::int32_t{-2}}}};
}

std::string Patched(size_t at, std::string_view bytes) {
    std::string s = kSample;
    // Overwrites as many bytes as it is given, so the length and all later offsets stay valid as
    // long as the patch ends within the sample.
    s.replace(at, bytes.size(), bytes);
    return s;
}
} // namespace

TEST(BinaryFormatter, WritesHeaderLibraryClassValuesAndEndByteForByte) {
    EXPECT_EQ(BinaryFormatter::Serialize(SampleObject()), kSample);
}

TEST(BinaryFormatter, ReadsTheHandAssembledStream) {
    std::string error;
    const auto object = BinaryFormatter::Deserialize(kSample, &error);
    ASSERT_TRUE(object) << error;
    EXPECT_EQ(object->libraryName, "Lib");
    EXPECT_EQ(object->className, "Sample");
    ASSERT_EQ(object->members.size(), 2u);
    EXPECT_EQ(object->members[0].name, "flag");
    EXPECT_EQ(object->members[1].name, "count");
    ASSERT_TRUE(object->Get<bool>("flag"));
    EXPECT_TRUE(*object->Get<bool>("flag"));
    ASSERT_TRUE(object->Get<std::int32_t>("count"));
    EXPECT_EQ(*object->Get<std::int32_t>("count"), -2);
    // Asking for the wrong type gives null just as a missing name does; nothing is converted.
    EXPECT_EQ(object->Get<bool>("count"), nullptr);
    EXPECT_EQ(object->Get<bool>("missing"), nullptr);
}

TEST(BinaryFormatter, EveryPrimitiveTypeSurvivesARoundTripWithItsExtremes) {
    using L = std::numeric_limits<std::int64_t>;
    const BinaryFormatter::ClassObject object{
        "Lib, Version=2.0.0.0",
        "Everything",
        {{"b", false},
         {"u8", std::uint8_t{255}},
         {"f64", -0.0},
         {"i16", std::int16_t{-32768}},
         {"i32", std::int32_t{std::numeric_limits<std::int32_t>::min()}},
         {"i64", std::int64_t{L::min()}},
         {"i8", std::int8_t{-128}},
         {"f32", std::numeric_limits<float>::denorm_min()},
         {"u16", std::uint16_t{65535}},
         {"u32", std::uint32_t{0xFFFFFFFFu}},
         {"u64", std::uint64_t{0xFEDCBA9876543210ull}}}};
    std::string error;
    const auto back = BinaryFormatter::Deserialize(BinaryFormatter::Serialize(object), &error);
    ASSERT_TRUE(back) << error;
    ASSERT_EQ(back->members.size(), object.members.size());
    // Members are compared by index, so their order must survive as well as their names and
    // values.
    for (size_t i = 0; i < object.members.size(); ++i) {
        EXPECT_EQ(back->members[i].name, object.members[i].name);
        EXPECT_EQ(back->members[i].value, object.members[i].value) << object.members[i].name;
    }
    // Floating-point comparison treats -0.0 and 0.0 as equal, so a lost sign has to be looked for
    // separately.
    EXPECT_TRUE(std::signbit(*back->Get<double>("f64")));
}

TEST(BinaryFormatter, DoubleIsWrittenAsLittleEndianIeeeBits) {
    // 1.0 has the bits 0x3FF0000000000000, so low byte first puts F0 3F at the end. With no
    // library there is no library id between type and value, and the last 10 bytes are 1 for the
    // type, 8 for the value and 1 for the end.
    const std::string bytes = BinaryFormatter::Serialize({"", "D", {{"x", 1.0}}});
    // ... primitive type 6 (Double), then the value, then the end.
    EXPECT_EQ(bytes.substr(bytes.size() - 10), Hex("06 000000000000F03F 0B"));
}

TEST(BinaryFormatter, ClassWithoutLibraryIsWrittenAsSystemClassAndReadBack) {
    const std::string bytes = BinaryFormatter::Serialize({"", "Sys", {{"on", true}}});
    // Without a library the class record has type 04 instead of 05, no library record comes before
    // it, and no library id follows the member types, so the value 01 stands directly after the
    // type byte.
    EXPECT_EQ(bytes, Hex("00 01000000 FFFFFFFF 01000000 00000000"
                         "04 01000000 03 537973 01000000 02 6F6E 00 01"
                         "01 0B"));
    const auto back = BinaryFormatter::Deserialize(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->libraryName, "");
    EXPECT_EQ(back->className, "Sys");
}

TEST(BinaryFormatter, LongNameLengthIsWrittenInSevenBitGroupsLowFirst) {
    const std::string name(300, 'n'); // 300 = 0b10'0101100: groups 0x2C | 0x80, then 0x02
    const std::string bytes = BinaryFormatter::Serialize({"", name, {}});
    // The length starts at byte 22, after the 17-byte header, the record type and the 4-byte id.
    // Reading it back gives 0x2C + 2 * 128 = 300.
    EXPECT_EQ(bytes.substr(22, 2), Hex("AC 02"));
    const auto back = BinaryFormatter::Deserialize(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->className, name);
}

TEST(BinaryFormatter, EveryTruncationIsRefusedWithoutReadingPastTheEnd) {
    // Stops one short of the full size, because the complete stream is valid.
    for (size_t n = 0; n < kSample.size(); ++n) {
        // A copy of exactly n bytes, so a read past it is caught by the address sanitizer.
        const std::string cut = kSample.substr(0, n);
        std::string error;
        EXPECT_FALSE(BinaryFormatter::Deserialize(cut, &error)) << n;
        EXPECT_FALSE(error.empty()) << n;
    }
}

struct MalformedCase {
    const char* name;
    // Called inside the test body, so each case builds its stream only when it runs.
    std::function<std::string()> bytes;
    const char* error; // a part of the expected error text
};
using casename::PrintTo;

class BinaryFormatterMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BinaryFormatterMalformed, IsRefusedWithAReason) {
    const std::string bytes = GetParam().bytes();
    std::string error;
    EXPECT_FALSE(BinaryFormatter::Deserialize(bytes, &error));
    EXPECT_THAT(error, HasSubstr(GetParam().error));
}

// Errors give the byte where the faulty field starts, not where reading stopped. In
// EndsInsideAValue the stream is cut at 61 + 3 = 64, count starts at 62 and needs 4 bytes, so 2
// are left. Numbers are little-endian: FFFFFF7F is 2147483647, which must be refused before space
// is set aside for that many members. FFFFFFFF0F is a well-formed five-group length but exceeds a
// signed 32-bit value, while a sixth group is refused as such. C0AF is an overlong form that UTF-8
// forbids.
INSTANTIATE_TEST_SUITE_P(
    Streams, BinaryFormatterMalformed,
    ::testing::Values(
        MalformedCase{"Empty", [] { return std::string(); }, "truncated: header record type at byte 0"},
        MalformedCase{"EndsAfterHeader", [] { return kSample.substr(0, kLibraryAt); },
                      "truncated: record type at byte 17"},
        MalformedCase{"EndsAfterLibrary", [] { return kSample.substr(0, kClassAt); },
                      "truncated: record type at byte 26"},
        MalformedCase{"EndsAfterClass", [] { return kSample.substr(0, kValuesAt); },
                      "truncated: value of 'flag' at byte 61"},
        MalformedCase{"EndsInsideAValue", [] { return kSample.substr(0, kValuesAt + 3); },
                      "truncated: value of 'count' at byte 62 needs 4 bytes, 2 left"},
        MalformedCase{"EndsBeforeEndRecord", [] { return kSample.substr(0, kEndAt); },
                      "truncated: end record at byte 66"},
        MalformedCase{"NotAHeader", [] { return Patched(0, Hex("01")); }, "record type 1 at byte 0"},
        MalformedCase{"OtherVersion", [] { return Patched(9, Hex("02")); },
                      "version 2.0 at byte 9 is not 1.0"},
        MalformedCase{"ClassWithoutMemberTypes", [] { return Patched(kClassAt, Hex("03")); },
                      "record type 3 at byte 26, expected a class with member types"},
        MalformedCase{"WrongEndRecord", [] { return Patched(kEndAt, Hex("0A")); },
                      "record type 10 at byte 66, expected the end"},
        MalformedCase{"TrailingByte", [] { return kSample + Hex("00"); }, "1 bytes after the end record"},
        MalformedCase{"StringLengthPastTheEnd", [] { return Patched(kClassNameLengthAt, Hex("7F")); },
                      "length 127 of class name at byte 31 runs past the end"},
        MalformedCase{"StringLengthOfSixGroups",
                      [] { return kSample.substr(0, kClassNameLengthAt) + Hex("FFFFFFFFFF01") + "x"; },
                      "length of class name at byte 31 has more than 5 groups"},
        MalformedCase{"StringLengthBeyondInt32",
                      [] { return kSample.substr(0, kClassNameLengthAt) + Hex("FFFFFFFF0F"); },
                      "exceeds the largest string length"},
        MalformedCase{"NameNotUtf8", [] { return Patched(kClassNameLengthAt + 1, Hex("C0AF")); },
                      "class name at byte 31 is not valid UTF-8"},
        MalformedCase{"NegativeMemberCount", [] { return Patched(kMemberCountAt, Hex("FFFFFFFF")); },
                      "member count -1 at byte 38"},
        MalformedCase{"HugeMemberCount", [] { return Patched(kMemberCountAt, Hex("FFFFFF7F")); },
                      "member count 2147483647 at byte 38 does not fit"},
        MalformedCase{"DuplicateMemberName",
                      [] {
                          // Spliced rather than patched, because "flag" with its length takes 5
                          // bytes and "count" took 6; everything after it moves up by one, but the
                          // repeated name still starts at byte 47.
                          return kSample.substr(0, kSecondNameAt) + Hex("04 666C6167") +
                                 kSample.substr(kBinaryTypesAt);
                      },
                      "member name 'flag' at byte 47 appears twice"},
        MalformedCase{"MemberNotPrimitive", [] { return Patched(kBinaryTypesAt + 1, Hex("01")); },
                      "member 'count' at byte 54 has binary type 1"},
        MalformedCase{"StringPrimitiveType", [] { return Patched(kPrimitiveTypesAt, Hex("12")); },
                      "member 'flag' at byte 55 has unsupported primitive type 18"},
        MalformedCase{"UnknownLibrary", [] { return Patched(kClassLibraryAt, Hex("03")); },
                      "class names library 3 at byte 57, but the library record is 2"},
        MalformedCase{"ClassBeforeLibrary",
                      [] { return kSample.substr(0, kLibraryAt) + kSample.substr(kClassAt); },
                      "but no library record precedes it"},
        MalformedCase{"RootIsNotTheObject", [] { return Patched(1, Hex("07")); },
                      "header root id 7 is not the object's id 1"},
        MalformedCase{"BooleanNeitherZeroNorOne", [] { return Patched(kValuesAt, Hex("02")); },
                      "boolean value of 'flag' at byte 61 is 2, not 0 or 1"}),
    casename::ByName{});
