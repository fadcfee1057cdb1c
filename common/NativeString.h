// Native path strings: bytes on POSIX, UTF-16 on Windows, never re-encoded.
// Display texts are UTF-8 std::string; conversions for showing names live here.
#pragma once

#include <string>
#include <string_view>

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
