// The values of the export's cells, and the conversions of grid texts into them. No
// workbook is touched here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kes {

// A currency amount counted in ten-thousandths: four exact decimal places.
struct CurrencyAmount {
    std::int64_t Units = 0;
    bool operator==(const CurrencyAmount&) const = default;
};

// One cell's value: a text (UTF-8), a 32-bit integer or a currency amount.
using CellValue = std::variant<std::string, std::int32_t, CurrencyAmount>;

// The text as a number, times 10000, rounded to the nearest whole number with halves
// to even. The decimal digits are taken exactly, so "1.00005" is a true half. Accepts
// blanks around the number, a sign, digits with one decimal point (the given
// character) and an exponent ("1.5E3"). Nothing when the text is no number or the
// amount does not fit in 64 bits.
std::optional<std::int64_t> ToCurrencyUnits(std::string_view text, char decimalPoint);

// The text as a signed 32-bit decimal integer, blanks around it allowed. Nothing when
// the text is no integer or lies outside 32 bits.
std::optional<std::int32_t> ToInt32(std::string_view text);

// The decimal point of the user's locale settings ('.' when it is not one character).
char LocaleDecimalPoint();

// The text as an XML 1.0 document can hold it: every character XML forbids (the
// control characters but tab, LF and CR; U+FFFE and U+FFFF) and every byte that is
// not part of valid UTF-8 (an encoded surrogate among them) becomes U+FFFD.
std::string XmlSafeText(std::string_view utf8);

}  // namespace kes
