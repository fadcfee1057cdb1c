// The one UTF-8 rule: which byte sequences are valid, how invalid bytes are repaired and
// counted in UTF-16 units.
#include <gtest/gtest.h>

#include <string>

#include "Utf8.h"

namespace kes {
namespace {

struct Utf8Case {
    std::string text;
    bool valid;
    std::string repaired;
    int utf16;
    const char* what;
};

const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD

const Utf8Case kCases[] = {
    {"", true, "", 0, "empty"},
    {"From File", true, "From File", 9, "ASCII"},
    {"区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名", true, "区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名", 14, "kanji and half-width kana"},
    {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", 2, "outside the BMP: a surrogate pair"},
    {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF", 2, "U+10FFFF, the last code point"},
    {"a\xFF"
     "b",
     false, "a" + kBad + "b", 3, "a stray byte"},
    {"\xE3\x81", false, kBad + kBad, 2, "cut short: each byte one"},
    // Where a looser rule that looks only at the lead byte's form would differ:
    {"\xC0\xAF", false, kBad + kBad, 2, "overlong '/'"},
    {"\xE0\x80\xAF", false, kBad + kBad + kBad, 3, "overlong in three bytes"},
    {"\xED\xA0\x80", false, kBad + kBad + kBad, 3, "an encoded surrogate"},
    {"\xF4\x90\x80\x80", false, kBad + kBad + kBad + kBad, 4, "past U+10FFFF"},
    {"\xF8\x88\x80\x80\x80", false, kBad + kBad + kBad + kBad + kBad, 5, "five-byte form"},
};

TEST(Utf8, OneRuleForValidityRepairAndLength) {
    for (const Utf8Case& c : kCases) {
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.what;
        EXPECT_EQ(RepairUtf8(c.text), c.repaired) << c.what;
        EXPECT_TRUE(IsValidUtf8(RepairUtf8(c.text))) << c.what;
        EXPECT_EQ(Utf16Length(c.text), c.utf16) << c.what;
        // The length counts what the repaired text holds, replacement characters included.
        EXPECT_EQ(Utf16Length(RepairUtf8(c.text)), c.utf16) << c.what;
    }
}

TEST(Utf8, SequenceLengthAtEachStart) {
    const std::string text = "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80\x80";
    EXPECT_EQ(Utf8SequenceLength(text, 0), 1u);
    EXPECT_EQ(Utf8SequenceLength(text, 1), 2u);
    EXPECT_EQ(Utf8SequenceLength(text, 2), 0u);  // a continuation byte starts nothing
    EXPECT_EQ(Utf8SequenceLength(text, 3), 3u);
    EXPECT_EQ(Utf8SequenceLength(text, 6), 4u);
    EXPECT_EQ(Utf8SequenceLength(text, 10), 0u);
}

}  // namespace
}  // namespace kes
