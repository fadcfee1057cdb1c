// Native path strings: bytes on POSIX, UTF-16 on Windows, never re-encoded.
// Display texts are UTF-8 std::string; conversions for showing names live here.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "Utf8.h"

namespace kes {

#ifdef _WIN32
using NChar = wchar_t;
using NString = std::wstring;
using NStringView = std::wstring_view;
inline constexpr NChar kSep = L'\\';
#define KES_N(s) L##s
#else
using NChar = char;
using NString = std::string;
using NStringView = std::string_view;
inline constexpr NChar kSep = '/';
#define KES_N(s) s
#endif

// Blank: nothing left once blanks and control characters (codes up to 32) are trimmed
// from both ends, as the window's trim sees a folder box or a cell. Any string of
// native or UTF-8 characters.
template <class Text>
bool IsBlank(const Text& text) {
    for (auto c : text)
        if (static_cast<std::make_unsigned_t<std::remove_cvref_t<decltype(c)>>>(c) > 0x20)
            return false;
    return true;
}

// UTF-8 text for showing a native name. On POSIX every byte sequence that is not
// valid UTF-8 is replaced by U+FFFD, so the text is always valid UTF-8.
std::string DisplayText(NStringView native);

// UTF-8 to native. On POSIX the bytes are taken as they are.
NString FromUtf8(std::string_view utf8);

// Native to UTF-8 where the name is known to be valid (settings, messages).
// Same as DisplayText; kept apart so call sites say what they mean.
inline std::string ToUtf8(NStringView native) {
    return DisplayText(native);
}

// True when the name converts to text without loss: valid UTF-8 on POSIX, UTF-16
// without unpaired surrogates on Windows.
bool IsValidText(NStringView native);

}  // namespace kes
