// The UTF-8 rule and the checks built on it.
#include "Utf8.h"

namespace kes {

// Classifies the lead byte, which fixes the length and the range of the second byte, then checks
// the bytes that follow. The other functions step through text by this length and treat 0 as one
// bad byte. The index must lie inside the text.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    unsigned lo = 0x80, hi = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to 0, as stray continuation
    // bytes do.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end is invalid; checking here keeps the reads below in bounds.
    if (i + n > text.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return n;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string RepairUtf8(std::string_view text) {
    // Most names are plain ASCII or valid UTF-8: they are copied in one piece.
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0) break;
        i += n;
    }
    if (i == text.size()) return std::string(text);
    std::string out(text.substr(0, i));
    while (i < text.size()) {
        const std::size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            // Moves one byte only, so a valid character right after a broken sequence survives: E2
            // 82 41 becomes two U+FFFD and an A.
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

int Utf16Length(std::string_view utf8) {
    int units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = Utf8SequenceLength(utf8, i);
        // Four-byte sequences lie above U+FFFF and need a surrogate pair.
        units += n == 4 ? 2 : 1;
        i += n == 0 ? 1 : n;
    }
    return units;
}

}  // namespace kes
