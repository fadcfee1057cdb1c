// Cell names for every seam of the column letters, and for the numbers outside the
// sheet that callers must not use but that still give a defined name.
#include <gtest/gtest.h>

#include <climits>

#include "SpreadsheetExport.h"

namespace kes {
namespace {

struct CellNameCase {
    std::int32_t col;
    std::int32_t row;
    std::u16string name;
};

TEST(CellName, Table) {
    const CellNameCase cases[] = {
        {1, 1, u"A1"},
        {3, 2, u"C2"},
        {26, 7, u"Z7"},     // last one-letter column
        {27, 1, u"AA1"},    // first two-letter column
        {52, 10, u"AZ10"},  // seam inside the second letter
        {53, 3, u"BA3"},
        {256, 65536, u"IV65536"},
        {702, 12, u"ZZ12"},  // last two-letter column
        {3, 1048576, u"C1048576"},
        {0, 1, u"@1"},     // code 64
        {703, 1, u"[A1"},  // first character past Z
        {728, 5, u"[Z5"},
        {729, 5, u"\\A5"},
        {-1, 1, u"?1"},  // code 63
        {-64, 1, std::u16string(1, u'\0') + u"1"},
        {-65, 1, std::u16string(1, char16_t(0xFFFF)) + u"1"},  // wraps as a 16-bit code
        {1, 0, u"A0"},
        {2, -15, u"B-15"},
        {1, INT_MAX, u"A2147483647"},
        {1, INT_MIN, u"A-2147483648"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CellName(c.col, c.row), c.name) << "column " << c.col << ", row " << c.row;
    }
}

}  // namespace
}  // namespace kes
