// The conversions of grid texts for typed columns: exact decimal reading with halves
// to even, 32-bit integers, the blank test, the width measure in UTF-16 units and the
// text as an XML document can hold it.
#include <gtest/gtest.h>

#include <optional>

#include "CellValue.h"
#include "NativeString.h"

namespace kes {
namespace {

constexpr std::int64_t kMax = 9223372036854775807LL;
constexpr std::int64_t kMin = -kMax - 1;

struct CurrencyCase {
    const char* text;
    std::optional<std::int64_t> units;
};

TEST(ToCurrencyUnits, Table) {
    const CurrencyCase cases[] = {
        {"1.23456", 12346},
        {"12.5", 125000},
        {"0", 0},
        {"42", 420000},
        {"-1.5", -15000},
        {"+2", 20000},
        {".5", 5000},
        {"5.", 50000},
        {"0.00005", 0},  // half: to even (0)
        {"0.00015", 2},  // half: to even (2)
        {"0.00025", 2},
        {"-0.00015", -2},                // symmetric
        {"0.000050000000000000001", 1},  // just above a half
        {"0.000049999999999999999", 0},  // just below a half
        {"1.00005", 10000},              // a true half, which a double would see as above or below
        {"2.67485", 26748},
        {"2.67495", 26750},
        {"0.00001", 0},
        {"1e3", 10000000},
        {"1.5E-3", 15},
        {"15e-5", 2},
        {"  3.25  ", 32500},  // blanks around the number
        {"922337203685477.5807", kMax},
        {"-922337203685477.5808", kMin},
        {"922337203685477.58075", std::nullopt},  // rounds past the top
        {"922337203685477.5808", std::nullopt},
        {"1e15", std::nullopt},
        {"1e99999999999", std::nullopt},
        {"1e-99999999999", 0},
        {"0e99999999999", 0},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"1,5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1 000", std::nullopt},
        {"\t1", std::nullopt},
        {"12x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToCurrencyUnits(c.text, '.'), c.units) << '"' << c.text << '"';
    }
}

TEST(ToCurrencyUnits, TakesTheGivenDecimalPoint) {
    EXPECT_EQ(ToCurrencyUnits("1,5", ','), 15000);
    EXPECT_EQ(ToCurrencyUnits("1.5", ','), std::nullopt);
}

struct IntCase {
    const char* text;
    std::optional<std::int32_t> value;
};

TEST(ToInt32, Table) {
    const IntCase cases[] = {
        {"42", 42},
        {"-7", -7},
        {"+7", 7},
        {"0", 0},
        {"007", 7},
        {" 42 ", 42},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"4.5", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"4 2", std::nullopt},
        {"x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToInt32(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(IsBlank, CharactersUpToCode32AreBlank) {
    EXPECT_TRUE(IsBlank(""));
    EXPECT_TRUE(IsBlank("   "));
    EXPECT_TRUE(IsBlank(std::string("\t\r\n\x01 \x1f\x20", 7)));
    EXPECT_FALSE(IsBlank(" 0 "));
    EXPECT_FALSE(IsBlank("\x7f"));
    EXPECT_FALSE(IsBlank("\xe3\x80\x80"));  // ideographic space is a character
}

struct XmlCase {
    std::string text;
    std::string safe;
};

TEST(XmlSafeText, WhatXmlForbidsBecomesTheReplacementCharacter) {
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    const XmlCase cases[] = {
        {"", ""},
        {"plain.txt", "plain.txt"},
        {"◎ équipe/ファイル.csv", "◎ équipe/ファイル.csv"},
        {"tab\there\nLF\rCR", "tab\there\nLF\rCR"},  // the three controls XML keeps
        {std::string("nul\0x", 5), "nul" + R + "x"},
        {"a\x01"
         "b\x08"
         "c\x0B"
         "d\x0C"
         "e\x1F"
         "f",
         "a" + R + "b" + R + "c" + R + "d" + R + "e" + R + "f"},
        {"del\x7F", "del\x7F"},                        // allowed, if discouraged
        {"c1\xC2\x80\xC2\x9F", "c1\xC2\x80\xC2\x9F"},  // U+0080, U+009F: allowed
        {"\xEF\xBF\xBE", R},                           // U+FFFE
        {"x\xEF\xBF\xBFy", "x" + R + "y"},             // U+FFFF
        {"\xEF\xBF\xBD", R},                           // U+FFFD itself stays
        {"\xEF\xBF\xBC", "\xEF\xBF\xBC"},              // U+FFFC
        {"\xEF\xB7\x90", "\xEF\xB7\x90"},              // U+FDD0: XML allows it
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},      // outside the BMP
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF: XML allows it
        {"\xED\xA0\x80", R + R + R},                   // an encoded lone surrogate
        {"\xED\xB0\x80z", R + R + R + "z"},
        {"bad\xFF", "bad" + R},               // one per byte, as names show them
        {"\xE3\x81", R + R},                  // cut short
        {"\xC0\xAF", R + R},                  // overlong
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"_x0001_", "_x0001_"},               // an escape spelled out is text, left to the writer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XmlSafeText(c.text), c.safe) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace kes
