#include "FoldName.h"

#include <type_traits>

#include "FoldNameParts.h"

namespace kes {

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

bool IsAscii(NChar c) {
    return static_cast<std::make_unsigned_t<NChar>>(c) < 0x80;
}

void Add(std::uint64_t& h, NChar c) {
    h ^= static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<NChar>>(c));
    h *= kFnvPrime;
}

}  // namespace

NString AsciiFolded(NStringView name) {
    NString out(name);
    for (NChar& c : out) c = FoldedAscii(c);
    return out;
}

NString FoldedName(NStringView name) {
    for (const NChar c : name)
        if (!IsAscii(c)) return FoldedNonAscii(name);
    return AsciiFolded(name);
}

// One pass for a plain ASCII name, the search's common case; the first other character
// starts again from the folded form.
std::uint64_t FoldedNameHash(NStringView name) {
    std::uint64_t h = kFnvBasis;
    for (const NChar c : name) {
        if (!IsAscii(c)) {
            h = kFnvBasis;
            for (const NChar f : FoldedNonAscii(name)) Add(h, f);
            return h;
        }
        Add(h, FoldedAscii(c));
    }
    return h;
}

}  // namespace kes
