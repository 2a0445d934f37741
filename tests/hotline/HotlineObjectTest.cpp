/*
 * Turns hex text into bytes, parses one field from them (a two-byte id, a two-byte size, then the
 * data) and compares what the accessors return with known values. ReadField does the parsing;
 * fields built from an id and an encoded value are checked beside the parsed ones. A parsed field
 * points into the bytes it was read from, while a built one keeps its encoded value in its own
 * storage. The last test catches the log record a failed parse leaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hotline/FieldValues.h"
#include "hotline/HotlineObject.h"
#include "hotline/ProtocolErrors.h"
#include "tests/hotline/HotlineTestBytes.h"
#include "tests/support/LogRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace UHotline;
using hltest::Bytes;
using quortest::TextOf;

// Reads one field from bytes, checking it stays inside them.
CHotlineObject ReadField(const std::string& bytes, std::size_t* advancedBy = nullptr) {
    const char* position = bytes.data();
    CHotlineObject field(position, bytes.data() + bytes.size());
    // The constructor moves position past the field, so its distance from the start is the number
    // of bytes consumed.
    if (advancedBy != nullptr) *advancedBy = position - bytes.data();
    return field;
}

TEST(HotlineObject, ReadsOneFieldAndStepsPastIt) {
    // Id 0x0066 is 102 and the size is 3, so the field takes 2 + 2 + 3 = 7 bytes. The 00 67 behind
    // it must stay unread.
    const std::string bytes = Bytes("00 66 00 03 61 62 63 00 67");
    std::size_t advanced = 0;
    const CHotlineObject field = ReadField(bytes, &advanced);
    EXPECT_EQ(field.Id(), 102);
    EXPECT_EQ(field.Size(), 3);
    EXPECT_EQ(field.Data(), bytes.data() + 4) << "a view, not a copy";
    EXPECT_EQ(advanced, 7u);
    EXPECT_EQ(field.GetString(), "abc");
    EXPECT_TRUE(field.Storage().empty());

    const CHotlineObject empty = ReadField(Bytes("00 65 00 00"), &advanced);
    EXPECT_EQ(empty.GetString(), "");
    EXPECT_EQ(advanced, 4u);
}

TEST(HotlineObject, FieldsPassingTheEndAreProtocolErrors) {
    EXPECT_EQ(TextOf<object_too_short>([] { ReadField(Bytes("00 66 00")); }),
              "Protocol inconsistency: Object is too short");
    EXPECT_EQ(TextOf<object_too_short_for_data>([] { ReadField(Bytes("00 66 00 04 61 62 63")); }),
              "Protocol inconsistency: Object is too short for promised data length");
    // The largest size, 65535, must count as a length and not as -1, which could slip past a check
    // against the end.
    EXPECT_EQ(TextOf<object_too_short_for_data>([] { ReadField(Bytes("00 66 FF FF")); }),
              "Protocol inconsistency: Object is too short for promised data length");
}

TEST(HotlineObject, NumbersOfTwoOrFourBytes) {
    EXPECT_EQ(ReadField(Bytes("00 01 00 02 FF FF")).GetNumber(), 65535u);
    EXPECT_EQ(ReadField(Bytes("00 01 00 04 FF FF FF FF")).GetNumber(), 4294967295u);
    // Only the top bit of the low half is set, so a sign-extended half would show up here.
    EXPECT_EQ(ReadField(Bytes("00 01 00 04 00 00 80 00")).GetNumber(), 32768u);
    for (int size : {0, 1, 3, 8}) {
        // Each field carries as many bytes as it promises, so parsing succeeds and GetNumber alone
        // refuses the size.
        const std::string bytes = Bytes("00 01 00") + char(size) + std::string(size, '\x01');
        EXPECT_EQ(TextOf<data_too_small>([&] { ReadField(bytes).GetNumber(); }),
                  "Protocol inconsistency: Data is not a valid number size: " + std::to_string(size));
    }
}

TEST(HotlineObject, EncodedStringsDecodeWithTheSameXor) {
    // Each byte is XORed with 0xFF: 0x61 becomes 0x9E, and the same step turns it back.
    EXPECT_EQ(ReadField(Bytes("00 69 00 03 9E 9D 9C")).GetEncodedString(), "abc");
    const CHotlineObject built(105, CHotlineEncodedString("abc"));
    EXPECT_EQ(built.Storage(), Bytes("9E 9D 9C"));
}

TEST(HotlineObject, PathsAndResumeDataAreParsedFromTheFieldsBytes) {
    EXPECT_EQ(ReadField(Bytes("00 CA 00 07 00 01 00 00 02 61 62")).GetPath().Components(), StringVector{"ab"});
    // An empty field is an empty path, but a single byte is refused, and resume data has no empty
    // form.
    EXPECT_TRUE(ReadField(Bytes("00 CA 00 00")).GetPath().Components().empty());
    EXPECT_THROW(ReadField(Bytes("00 CA 00 01 00")).GetPath(), object_too_short);
    EXPECT_THROW(ReadField(Bytes("00 CB 00 00")).GetResume(), object_too_short);
}

TEST(HotlineObject, ABuiltFieldHoldsItsEncodedValueAndShowsNoReceivedBytes) {
    const CHotlineObject built(101, CHotlineNumber(std::uint32_t{0x12345}));
    EXPECT_EQ(built.Id(), 101);
    // Size and Data describe received bytes, so they stay 0 and null although the storage holds
    // four.
    EXPECT_EQ(built.Size(), 0);
    EXPECT_EQ(built.Data(), nullptr);
    std::string out = "x";
    built.AppendData(out);
    // 0x12345 doesn't fit in two bytes, so four are written. They go behind what the string
    // already held, without id or size.
    EXPECT_EQ(out, "x" + Bytes("00 01 23 45"));
    EXPECT_EQ(built.GetString(), "");
}

class HotlineObjectLog : public quortest::RecordingLogTest {};

TEST_F(HotlineObjectLog, AFailedCheckIsLoggedWithoutThePrefixAtDebug) {
    EXPECT_THROW(ReadField(Bytes("00")), evil_client);
    const auto records = recorder().WithMessage("Object is too short");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].facility, ULog::kFacilityUser);
    EXPECT_EQ(records[0].level, ULog::kLevelDebug);
    // Finding the text at position 0 is a prefix test; what follows the colon is left open.
    EXPECT_EQ(records[0].source.rfind("CHotlineObject:", 0), 0u) << records[0].source;
}

}  // namespace
