// Names escaped into one line of text.
#include "EscapeName.h"

namespace kes {

std::string EscapeName(NStringView name) {
    const std::string text = [&] {
#ifdef _WIN32
        return DisplayText(name);
#else
        // The raw bytes are kept here, because DisplayText would turn each invalid one into U+FFFD
        // and its value could no longer be shown.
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
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            // Where the backslash is no separator it is doubled, so a name holding a backslash and
            // a "t" differs from one holding a tab.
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
            // A lone 0xff becomes the four characters \xff, and the scan goes on at the next byte.
            if (n == 0) {
                escByte(c);
                ++i;
            } else {
                out.append(text, i, n);
                i += n;
            }
        }
    }
    return out;
}

}  // namespace kes
