// The temporary-name rule of the copy.
#include "TempName.h"

#include <atomic>
#include <cstdint>
#include <random>

namespace kes {

namespace {

// Builds and parses temporary names by fixed positions. NewCopyTempName writes prefix, mixed
// digits, the three hex fields of ThisProcessAsOwner and suffix; OwnerOfTempName reads the same
// layout back, and IsCopyTempName also accepts the shorter form without an owner. Both directions
// share these widths, so after changing one, marked names already on disk are no longer
// recognised.
constexpr std::size_t kPlaceDigits = 16;
constexpr std::size_t kPidDigits = 8;
constexpr std::size_t kStartDigits = 16;
// 10 + 16 + 17 + 9 + 17 + 4 = 73 characters.
constexpr std::size_t kMarkedSize = kTempPrefix.size() + kTempDigits + 1 + kPlaceDigits + 1 +
                                    kPidDigits + 1 + kStartDigits + kTempSuffix.size();

bool IsHexDigit(NChar c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The value of `digits` lower-case hex digits at `at`; none when one is not such a digit.
std::optional<std::uint64_t> HexAt(NStringView name, std::size_t at, std::size_t digits) {
    std::uint64_t v = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const NChar c = name[i];
        // Upper-case digits fail too, since AppendHex writes lower case only.
        if (!IsHexDigit(c)) return std::nullopt;
        v = v << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

// The name must hold at least prefix, digits and suffix: the suffix position would wrap on a
// shorter one. Both callers compare the size first.
bool HasFrame(NStringView name) {
    return name.substr(0, kTempPrefix.size()) == kTempPrefix &&
           name.substr(name.size() - kTempSuffix.size()) == kTempSuffix &&
           HexAt(name, kTempPrefix.size(), kTempDigits).has_value();
}

void AppendHex(NString& out, std::uint64_t v, std::size_t digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Highest digit first, padded with zeros: 0x2a in 8 digits gives 0000002a.
    for (std::size_t i = digits; i-- > 0;) out += static_cast<NChar>(kHex[(v >> (4 * i)) & 15]);
}

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

std::optional<TempOwner> OwnerOfTempName(NStringView name) {
    if (name.size() != kMarkedSize || !HasFrame(name)) return std::nullopt;
    std::size_t at = kTempPrefix.size() + kTempDigits;
    TempOwner owner;
    const std::size_t widths[] = {kPlaceDigits, kPidDigits, kStartDigits};
    std::uint64_t values[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        if (name[at] != '-') return std::nullopt;
        const auto v = HexAt(name, at + 1, widths[i]);
        if (!v) return std::nullopt;
        values[i] = *v;
        // Steps to the next dash: 26, 43, 52, then 69, where the suffix starts.
        at += 1 + widths[i];
    }
    owner.Place = values[0];
    // Loses nothing, as 8 hex digits are 32 bits.
    owner.Pid = static_cast<std::uint32_t>(values[1]);
    owner.Start = values[2];
    return owner;
}

bool IsCopyTempName(NStringView name) {
    if (name.size() == kTempPrefix.size() + kTempDigits + kTempSuffix.size()) return HasFrame(name);
    return OwnerOfTempName(name).has_value();
}

NString NewCopyTempName() {
    // Seeded once from the system's entropy; the counter keeps names of one process apart.
    static const std::uint64_t seed = [] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    static std::atomic<std::uint64_t> counter{0};
    const TempOwner me = ThisProcessAsOwner();
    NString name(kTempPrefix);
    // SplitMix maps different inputs to different outputs, so successive counts cannot collide. A
    // forked child inherits seed and counter; the process id in the mark still separates its
    // names.
    AppendHex(name, SplitMix(seed + counter.fetch_add(1) * 0x9e3779b97f4a7c15ull), kTempDigits);
    name += '-';
    AppendHex(name, me.Place, kPlaceDigits);
    name += '-';
    AppendHex(name, me.Pid, kPidDigits);
    name += '-';
    AppendHex(name, me.Start, kStartDigits);
    name += kTempSuffix;
    return name;
}

}  // namespace kes
