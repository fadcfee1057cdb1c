// The one rule for valid UTF-8 in this program (shortest form only, no surrogates,
// nothing past U+10FFFF), and what is built on it: checks and the U+FFFD repair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kes {

// Length of the valid UTF-8 sequence that starts at text[i], or 0 when none starts there.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);

// True when the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// The text with every byte that starts no valid sequence replaced by U+FFFD, so the
// result is always valid UTF-8.
std::string RepairUtf8(std::string_view text);

// The length of the text in UTF-16 code units; a byte that starts no valid sequence
// counts as one unit, as the U+FFFD that stands for it would.
int Utf16Length(std::string_view utf8);

}  // namespace kes
