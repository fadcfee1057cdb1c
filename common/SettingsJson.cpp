/*
 * Parses a JSON object by recursive descent and turns a member list back into text. The parsing
 * methods share one cursor, pos_, and move it past what they accept; the first false travels up
 * through the callers and ends the parse, so a failed method need not put the cursor back. Only
 * members of the outermost object are stored, while nested objects and arrays are checked and
 * survive as the Raw text of their member. The setters renew Raw along with the decoded fields,
 * because writing takes values from Raw alone.
 */
#include "SettingsJson.h"

#include <charconv>
#include <limits>

#include "NativeString.h"

namespace kes::json {

namespace {

// Nesting beyond this is refused rather than risking the stack on a hostile file.
constexpr int kMaxDepth = 256;

// Encodes a code point in one to four bytes: the lead byte carries the top bits, each later one
// six more. U+20AC takes the three-byte branch and gives E2 82 AC. Surrogates are not filtered
// here; Escape sorts them out before calling.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    bool Document(std::vector<Member>& out) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a byte order mark some editors add
        SkipWs();
        if (!Object(&out, 0)) return false;
        SkipWs();
        return pos_ == s_.size();
    }

private:
    bool AtEnd() const { return pos_ >= s_.size(); }
    // The '\0' at the end matches none of the characters callers look for, so text that stops too
    // early is refused like a wrong character.
    char Peek() const { return AtEnd() ? '\0' : s_[pos_]; }

    void SkipWs() {
        while (!AtEnd() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' ||
                            s_[pos_] == '\r'))
            ++pos_;
    }

    bool Literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // Any value; when m is given, it receives the kind and the decoded text or number.
    bool Value(Member* m, int depth) {
        // Members of the outermost object arrive with depth 0 and each container adds one. An
        // empty array at depth 256 still passes, since the limit is tested only when a value
        // inside it is to be read.
        if (depth > kMaxDepth) return false;
        const std::size_t start = pos_;
        bool ok;
        switch (Peek()) {
            case '{': ok = Object(nullptr, depth + 1); break;
            case '[': ok = Array(depth + 1); break;
            case '"': {
                std::string text;
                ok = String(text);
                if (ok && m) {
                    m->Type = Kind::String;
                    m->Text = std::move(text);
                }
                break;
            }
            case 't': ok = Literal("true"); break;
            case 'f': ok = Literal("false"); break;
            case 'n': ok = Literal("null"); break;
            default: ok = Number(m); break;
        }
        // Callers skip whitespace first and each branch stops right behind its value, so Raw has
        // no surrounding blanks. For true, false, null and containers, m keeps its default
        // Kind::Other.
        if (ok && m) m->Raw.assign(s_.substr(start, pos_ - start));
        return ok;
    }

    // An object; its members go to out when given (the top level), else are checked only.
    bool Object(std::vector<Member>* out, int depth) {
        if (Peek() != '{') return false;
        ++pos_;
        SkipWs();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipWs();
            Member m;
            // After a comma another name must follow, so a trailing comma as in {"a":1,} is
            // refused.
            if (Peek() != '"' || !String(m.Name)) return false;
            SkipWs();
            if (Peek() != ':') return false;
            ++pos_;
            SkipWs();
            if (!Value(out ? &m : nullptr, depth)) return false;
            if (out) Put(*out, std::move(m));
            SkipWs();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() != '}') return false;
            ++pos_;
            return true;
        }
    }

    // Keeps names unique: a repeated one replaces the earlier member in its old place, so
    // {"a":1,"b":2,"a":3} yields a = 3, then b = 2.
    static void Put(std::vector<Member>& out, Member&& m) {
        for (Member& old : out) {
            if (old.Name == m.Name) {
                old = std::move(m);
                return;
            }
        }
        out.push_back(std::move(m));
    }

    bool Array(int depth) {
        ++pos_;
        SkipWs();
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipWs();
            if (!Value(nullptr, depth)) return false;
            SkipWs();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() != ']') return false;
            ++pos_;
            return true;
        }
    }

    bool Digits() {
        const std::size_t start = pos_;
        while (!AtEnd() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ > start;
    }

    bool Number(Member* m) {
        const std::size_t start = pos_;
        if (Peek() == '-') ++pos_;
        // A leading zero stands alone: in 012 the number ends after the 0, and the caller then
        // refuses the 1 where it expects a comma or a closing bracket.
        if (Peek() == '0') {
            ++pos_;
        } else if (!Digits()) {
            return false;
        }
        bool integral = true;
        if (Peek() == '.') {
            ++pos_;
            if (!Digits()) return false;
            integral = false;
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-') ++pos_;
            if (!Digits()) return false;
            integral = false;
        }
        if (m) {
            m->Type = Kind::Other;
            std::int64_t v = 0;
            const char* first = s_.data() + start;
            const char* last = s_.data() + pos_;
            if (integral) {
                // from_chars reports a value outside 64 bits, such as 9223372036854775808, instead
                // of wrapping. Such a number stays Kind::Other with its Raw text intact, as do 1.0
                // and 1e2, which never get here.
                const auto r = std::from_chars(first, last, v);
                if (r.ec == std::errc() && r.ptr == last) {
                    m->Type = Kind::Integer;
                    m->Int = v;
                }
            }
        }
        return true;
    }

    // Reads exactly four hex digits, highest first, in either case; the length test up front keeps
    // the loop inside the text.
    bool Hex4(std::uint32_t& v) {
        if (pos_ + 4 > s_.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool Escape(std::string& out) {
        const char c = s_[pos_++];
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        std::uint32_t cp;
        if (!Hex4(cp)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const std::size_t keep = pos_;
            pos_ += 2;
            std::uint32_t lo;
            if (!Hex4(lo)) return false;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00));
                return true;
            }
            pos_ = keep;  // the second escape stands on its own
        }
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));  // an escaped raw byte
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);  // a lone surrogate we did not write
        } else {
            AppendUtf8(out, cp);
        }
        return true;
    }

    // Appends to out, which the callers pass in empty, and expects the cursor on the opening
    // quote. A raw control character, a bad escape or a missing closing quote gives false.
    bool String(std::string& out) {
        ++pos_;  // the opening quote
        while (!AtEnd()) {
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            // The cast matters where char is signed: byte 0xE9 would be negative there and pass
            // for a control character.
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                ++pos_;
                if (AtEnd() || !Escape(out)) return false;
                continue;
            }
            // Bytes are kept as they stand, also where a hand-edited file is not UTF-8.
            out.push_back(c);
            ++pos_;
        }
        return false;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

Member* Find(std::vector<Member>& members, std::string_view name) {
    for (Member& m : members)
        if (m.Name == name) return &m;
    return nullptr;
}

// A new member starts as null so that its Raw is valid JSON from the outset. The reference holds
// only until the next member is added, as growth may move the elements.
Member& FindOrAdd(std::vector<Member>& members, std::string_view name) {
    if (Member* m = Find(members, name)) return *m;
    members.push_back(Member{std::string(name), Kind::Other, {}, 0, "null"});
    return members.back();
}

}  // namespace

bool ParseObject(std::string_view text, std::vector<Member>& out) {
    out.clear();
    Parser p(text);
    if (p.Document(out)) return true;
    // Members read before the error are dropped, so the caller never sees half a document.
    out.clear();
    return false;
}

std::string Quote(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    // The header has no step because a valid UTF-8 sequence advances by its whole length,
    // everything else by one byte.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = Utf8SequenceLength(s, i);
            if (n > 0) {
                out.append(s.substr(i, n));
                i += n;
            } else {
                // c is at least 0x80 here, so the digits run from 80 to ff, the range Escape turns
                // back into one byte.
                out.append("\\udc");
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            default:
                if (c < 0x20) {
                    out.append("\\u00");
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

// Raw goes in unchecked, so it must hold one complete JSON value; a nested object keeps its own
// line breaks.
std::string WriteObject(const std::vector<Member>& members) {
    if (members.empty()) return "{}\n";
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        out.append("  ");
        out.append(Quote(members[i].Name));
        out.append(": ");
        out.append(members[i].Raw);
        out.append(i + 1 < members.size() ? ",\n" : "\n");
    }
    out.append("}\n");
    return out;
}

// Sets the four value fields together, so a member that was an integer leaves no old number
// behind.
void SetString(std::vector<Member>& members, std::string_view name, std::string_view bytes) {
    Member& m = FindOrAdd(members, name);
    m.Type = Kind::String;
    m.Text.assign(bytes);
    m.Int = 0;
    m.Raw = Quote(bytes);
}

void SetInteger(std::vector<Member>& members, std::string_view name, std::int64_t value) {
    Member& m = FindOrAdd(members, name);
    m.Type = Kind::Integer;
    m.Text.clear();
    m.Int = value;
    m.Raw = std::to_string(value);
}

}  // namespace kes::json
