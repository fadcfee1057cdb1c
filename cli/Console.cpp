// Text out of kestrune-cli: UTF-8 bytes into files and pipes; a Windows console, whose
// code page is rarely UTF-8, gets the text as UTF-16.
#include "Console.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

namespace kes::cli {

bool WriteText(FILE* f, std::string_view utf8) {
#ifdef _WIN32
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode)) {
        std::fflush(f);
        const NString wide = FromUtf8(utf8);
        DWORD written = 0;
        return WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) !=
               0;
    }
#endif
    return std::fwrite(utf8.data(), 1, utf8.size(), f) == utf8.size();
}

bool WriteLine(FILE* f, std::string_view utf8) {
    return WriteText(f, utf8) && WriteText(f, "\n");
}

}  // namespace kes::cli
