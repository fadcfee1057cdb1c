// Text out of kestrune-cli: UTF-8 bytes into files and pipes; a Windows console, whose
// code page is rarely UTF-8, gets the text as UTF-16. Names are escaped into one line.
#include "Console.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace kes::cli {

void WriteText(FILE* f, std::string_view utf8) {
#ifdef _WIN32
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        std::fflush(f);
        const NString wide = FromUtf8(utf8);
        DWORD written = 0;
        WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(utf8.data(), 1, utf8.size(), f);
}

void WriteLine(FILE* f, std::string_view utf8) {
    WriteText(f, utf8);
    WriteText(f, "\n");
}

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
                out.append(text, i, n);
                i += n;
            }
        }
    }
    return out;
}

}  // namespace kes::cli
