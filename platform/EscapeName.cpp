// Names escaped into one line of text.
#include "EscapeName.h"

namespace kes {

namespace {

// The code point of a valid UTF-8 sequence of n bytes at i.
char32_t CodePointAt(const std::string& text, std::size_t i, std::size_t n) {
    static constexpr unsigned char kLead[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t cp = static_cast<unsigned char>(text[i]) & kLead[n];
    for (std::size_t k = 1; k < n; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    return cp;
}

// Characters beyond ASCII that a terminal does not show as themselves: the C1
// controls, which terminals act on; the line and paragraph separators, which break a
// line; and the direction controls, which make a name read as another.
bool IsInvisibleControl(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029 || cp == 0x200e ||
           cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string EscapeName(NStringView name) {
    const std::string text = [&] {
#ifdef _WIN32
        return DisplayText(name);
#else
        return std::string(name);
#endif
    }();
    std::string out;
    out.reserve(text.size());
    static const char* hex = "0123456789abcdef";
    auto escByte = [&](unsigned char c) {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    auto escCodePoint = [&](char32_t cp) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out += kSep == '\\' ? "\\" : "\\\\";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            escByte(c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Keep a valid UTF-8 sequence whole; escape a byte that starts none.
            const std::size_t n = Utf8SequenceLength(text, i);
            if (n == 0) {
                escByte(c);
                ++i;
            } else {
                const char32_t cp = CodePointAt(text, i, n);
                if (IsInvisibleControl(cp))
                    escCodePoint(cp);
                else
                    out.append(text, i, n);
                i += n;
            }
        }
    }
    return out;
}

}  // namespace kes
