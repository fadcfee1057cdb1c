// Conversions between native names and display text.
#include "NativeString.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kes {

#ifdef _WIN32

std::string DisplayText(NStringView native) {
    if (native.empty()) return {};
    // This first call only measures. The length is passed explicitly, so no terminator is counted
    // and n is exactly the size of the result.
    int n = WideCharToMultiByte(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), nullptr,
                                0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

NString FromUtf8(std::string_view utf8) {
    // The system call rejects a length of zero, so empty text is answered here.
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    NString out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

bool IsValidText(NStringView native) {
    for (size_t i = 0; i < native.size(); ++i) {
        wchar_t c = native[i];
        // A high surrogate must be followed directly by a low one: D83D DE00 passes, while D83D at
        // the end of the name or before a letter fails.
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= native.size() || native[i + 1] < 0xDC00 || native[i + 1] > 0xDFFF)
                return false;
            // Step over the low half just checked; met on its own in the next turn, it would be
            // rejected as unpaired.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

#else

std::string DisplayText(NStringView native) {
    return RepairUtf8(native);
}

NString FromUtf8(std::string_view utf8) {
    return NString(utf8);
}

bool IsValidText(NStringView native) {
    return IsValidUtf8(native);
}

#endif

}  // namespace kes
