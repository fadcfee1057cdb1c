// The small JSON reader and writer of the settings files: a top-level object whose
// members are read as text, integer or "something else", and written back as found.
//
// Folder names need not be valid UTF-8 on POSIX, but JSON text must be. A byte that
// does not belong to a valid UTF-8 sequence is written as the lone low surrogate
// \udc80 + (byte - 0x80), as Python's "surrogateescape" does; valid UTF-8 never
// holds surrogates, so reading such an escape back gives the exact byte again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kes::json {

enum class Kind : std::uint8_t { String, Integer, Other };

struct Member {
    std::string Name;
    Kind Type = Kind::Other;
    std::string Text;        // when String: the decoded bytes
    std::int64_t Int = 0;    // when Integer
    std::string Raw;         // the value as written in the file, kept for rewriting
};

// Parses a document whose top level is an object. False when the text is not valid
// JSON or its top level is something else. A name given twice: the last one counts.
bool ParseObject(std::string_view text, std::vector<Member>& out);

// A JSON string literal (quotes included) for the bytes, escaped as described above.
std::string Quote(std::string_view bytes);

// The object with one member a line, each member's value taken from its Raw text.
std::string WriteObject(const std::vector<Member>& members);

// Sets a member's value to a string or an integer, adding the member at the end when
// there is none of that name.
void SetString(std::vector<Member>& members, std::string_view name, std::string_view bytes);
void SetInteger(std::vector<Member>& members, std::string_view name, std::int64_t value);

}  // namespace kes::json
