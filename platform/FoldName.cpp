#include "FoldName.h"

#include <algorithm>

namespace kes {

// The platform's fold of a name that is not plain ASCII.
NString FoldedNonAscii(NStringView name);
// What the platform's fold makes of an ASCII letter: small on POSIX (case folding),
// capital on Windows (its invariant upper case).
NChar FoldedAscii(NChar c);

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

bool IsAscii(NStringView name) {
    return std::all_of(name.begin(), name.end(),
                       [](NChar c) { return static_cast<std::uint32_t>(c) < 0x80; });
}

}  // namespace

NString FoldedName(NStringView name) {
    if (!IsAscii(name)) return FoldedNonAscii(name);
    NString out(name);
    for (NChar& c : out) c = FoldedAscii(c);
    return out;
}

std::uint64_t FoldedNameHash(NStringView name) {
    std::uint64_t h = kFnvBasis;
    auto add = [&h](NChar c) {
        h ^= static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<NChar>>(c));
        h *= kFnvPrime;
    };
    if (IsAscii(name)) {
        for (const NChar c : name) add(FoldedAscii(c));
    } else {
        for (const NChar c : FoldedNonAscii(name)) add(c);
    }
    return h;
}

}  // namespace kes
