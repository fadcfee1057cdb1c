/*
 * Joins native paths, converts them to and from UTF-8 and tells whether a name survives that
 * conversion. On Windows the system converts between UTF-16 and UTF-8. Elsewhere native text is
 * already bytes, so the work is checking: DisplayText and IsValidText both step through the name
 * by Utf8SequenceLength, which gives 0 for a byte that starts no valid sequence.
 */
#include "NativeString.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kes {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when it is not valid.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // Only the second byte's range depends on the first. After 0xE0 or 0xF0 a lower one would
        // be an overlong form; after 0xF4 a higher one would pass U+10FFFF.
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // Must come before the bytes after the first are read; a sequence cut off by the end of the
    // text is invalid.
    if (i + n > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

NString JoinPath(NStringView left, NStringView right) {
    NString out;
    out.reserve(left.size() + 1 + right.size());
    out.append(left);
    // The separator is added even when left already ends in one.
    out.push_back(kSep);
    out.append(right);
    return out;
}

#ifdef _WIN32

std::string DisplayText(NStringView native) {
    if (native.empty()) return {};
    // The first call only measures. As the length is passed in, n counts no closing null.
    int n = WideCharToMultiByte(CP_UTF8, 0, native.data(), static_cast<int>(native.size()),
                                nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, native.data(), static_cast<int>(native.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

NString FromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    NString out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

bool IsValidText(NStringView native) {
    for (size_t i = 0; i < native.size(); ++i) {
        wchar_t c = native[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // A high surrogate is valid only with a low one right after it, and the pair is then
            // skipped as one.
            if (i + 1 >= native.size() || native[i + 1] < 0xDC00 || native[i + 1] > 0xDFFF)
                return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

#else


std::string DisplayText(NStringView native) {
    // Fast path: most names are plain ASCII or valid UTF-8.
    size_t i = 0;
    while (i < native.size()) {
        size_t n = Utf8SequenceLength(native, i);
        if (n == 0) break;
        i += n;
    }
    if (i == native.size()) return std::string(native);
    std::string out(native.substr(0, i));
    while (i < native.size()) {
        size_t n = Utf8SequenceLength(native, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Moving on by one byte finds a valid sequence that starts right after a bad byte. A
            // three-byte sequence that lacks its last byte gives two U+FFFD.
            ++i;
        } else {
            out.append(native.substr(i, n));
            i += n;
        }
    }
    return out;
}

NString FromUtf8(std::string_view utf8) { return NString(utf8); }

bool IsValidText(NStringView native) {
    for (size_t i = 0; i < native.size();) {
        size_t n = Utf8SequenceLength(native, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

#endif

}  // namespace kes
