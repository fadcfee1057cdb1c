// Text out of kestrune-cli: UTF-8 bytes into files and pipes; a Windows console, whose
// code page is rarely UTF-8, gets the text as UTF-16.
#include <cstdio>

#include "Commands.h"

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

}  // namespace kes::cli
