#include "CellValue.h"

#include <clocale>
#include <cstring>
#include <limits>

#include "Utf8.h"

namespace kes {

namespace {

std::string_view TrimSpaces(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

bool IsDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// value * 10 + digit within the magnitude limit; false on overflow.
bool PushDigit(std::uint64_t& value, int digit, std::uint64_t limit) {
    if (value > (limit - static_cast<std::uint64_t>(digit)) / 10) return false;
    value = value * 10 + static_cast<std::uint64_t>(digit);
    return true;
}

}  // namespace

std::optional<std::int64_t> ToCurrencyUnits(std::string_view text, char decimalPoint) {
    std::string_view s = TrimSpaces(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }

    // Significant digits without leading zeros, and the power of ten of the last one.
    std::string digits;
    long long scale = 0;
    bool anyDigit = false;
    bool afterPoint = false;
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (IsDigit(ch)) {
            anyDigit = true;
            if (afterPoint) --scale;
            if (!(digits.empty() && ch == '0')) digits.push_back(ch);
        } else if (ch == decimalPoint && !afterPoint) {
            afterPoint = true;
        } else {
            break;
        }
    }
    if (!anyDigit) return std::nullopt;

    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
        ++i;
        bool expNegative = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            ++i;
        }
        if (i == s.size()) return std::nullopt;
        long long exp = 0;
        for (; i < s.size(); ++i) {
            if (!IsDigit(s[i])) return std::nullopt;
            // No amount fits an exponent this large; stop growing before the count overflows.
            if (exp < 1'000'000'000) exp = exp * 10 + (s[i] - '0');
        }
        scale += expNegative ? -exp : exp;
    }

    // The amount in ten-thousandths: the digits shifted by scale + 4 places.
    const std::uint64_t limit =
        negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                 : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const long long shift = scale + 4;
    if (digits.empty()) return std::int64_t{0};
    std::uint64_t units = 0;
    if (shift >= 0) {
        if (shift > 19) return std::nullopt;
        for (char d : digits) {
            if (!PushDigit(units, d - '0', limit)) return std::nullopt;
        }
        for (long long k = 0; k < shift; ++k) {
            if (!PushDigit(units, 0, limit)) return std::nullopt;
        }
    } else {
        const long long drop = -shift;
        const long long keep = static_cast<long long>(digits.size()) - drop;
        for (long long k = 0; k < keep; ++k) {
            if (!PushDigit(units, digits[static_cast<std::size_t>(k)] - '0', limit))
                return std::nullopt;
        }
        // The dropped part against one half: its first digit, then any other nonzero one.
        int first = 0;
        bool restNonZero = false;
        if (keep >= 0) {
            first = digits[static_cast<std::size_t>(keep)] - '0';
            for (std::size_t k = static_cast<std::size_t>(keep) + 1; k < digits.size(); ++k) {
                if (digits[k] != '0') restNonZero = true;
            }
        }
        // keep < 0: the first dropped digit is a leading zero, so the rest is below a half.
        const bool roundUp = first > 5 || (first == 5 && (restNonZero || (units % 2) == 1));
        if (roundUp) {
            if (units == limit) return std::nullopt;
            ++units;
        }
    }
    if (negative) {
        if (units > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::numeric_limits<std::int64_t>::min();
        }
        return -static_cast<std::int64_t>(units);
    }
    return static_cast<std::int64_t>(units);
}

std::optional<std::int32_t> ToInt32(std::string_view text) {
    std::string_view s = TrimSpaces(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
    std::uint64_t value = 0;
    for (char ch : s) {
        if (!IsDigit(ch) || !PushDigit(value, ch - '0', limit)) return std::nullopt;
    }
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                    : static_cast<std::int32_t>(value);
}

char LocaleDecimalPoint() {
    const std::lconv* lc = std::localeconv();
    if (lc && lc->decimal_point && std::strlen(lc->decimal_point) == 1) return lc->decimal_point[0];
    return '.';
}

namespace {

// Whether the code point of a valid UTF-8 sequence may stand in an XML 1.0 document.
bool XmlAllows(std::string_view seq) {
    const auto b0 = static_cast<unsigned char>(seq[0]);
    if (seq.size() == 1) return b0 >= 0x20 || b0 == '\t' || b0 == '\n' || b0 == '\r';
    // U+FFFE and U+FFFF; surrogates never pass as valid UTF-8.
    return !(seq.size() == 3 && b0 == 0xEF && static_cast<unsigned char>(seq[1]) == 0xBF &&
             static_cast<unsigned char>(seq[2]) >= 0xBE);
}

}  // namespace

std::string XmlSafeText(std::string_view utf8) {
    std::string out;
    std::size_t i = 0;
    std::size_t kept = 0;  // utf8[kept, i) still to be copied as it is
    while (i < utf8.size()) {
        const std::size_t n = Utf8SequenceLength(utf8, i);
        if (n != 0 && XmlAllows(utf8.substr(i, n))) {
            i += n;
            continue;
        }
        out.append(utf8.substr(kept, i - kept));
        out += "\xEF\xBF\xBD";  // U+FFFD, one for each bad byte or forbidden character
        i += n == 0 ? 1 : n;
        kept = i;
    }
    if (kept == 0) return std::string(utf8);
    out.append(utf8.substr(kept));
    return out;
}

}  // namespace kes
