// Native path strings: bytes on POSIX, UTF-16 on Windows, never re-encoded.
// Display texts are UTF-8 std::string; conversions for showing names live here.
#pragma once

#include <string>
#include <string_view>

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

// left + one separator + right, without looking whether left already ends with one.
NString JoinPath(NStringView left, NStringView right);

// UTF-8 text for showing a native name. On POSIX every byte sequence that is not
// valid UTF-8 is replaced by U+FFFD, so the text is always valid UTF-8.
std::string DisplayText(NStringView native);

// UTF-8 to native. On POSIX the bytes are taken as they are.
NString FromUtf8(std::string_view utf8);

// Native to UTF-8 where the name is known to be valid (settings, messages).
// Same as DisplayText; kept apart so call sites say what they mean.
inline std::string ToUtf8(NStringView native) { return DisplayText(native); }

// True when the bytes form valid UTF-8 (always true for UTF-16 input on Windows
// unless it holds unpaired surrogates).
bool IsValidText(NStringView native);

// Length of the valid UTF-8 sequence that starts at s[i], or 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

}  // namespace kes
