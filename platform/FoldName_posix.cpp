// The fold through ICU, which the window's Qt already brings.
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <vector>

#include "FoldName.h"
#include "FoldNameParts.h"

namespace kes {

NChar FoldedAscii(NChar c) {
    return c >= 'A' && c <= 'Z' ? static_cast<NChar>(c - 'A' + 'a') : c;
}

namespace {

// Runs one ICU step from `in` into a buffer grown to what it asks for.
template <class Step>
bool Run(std::vector<UChar>& out, Step step) {
    // Two rounds are enough, because on overflow ICU reports the full length it needs: a step
    // given room for 4 units that needs 10 gets 11 in the second round, one spare for the
    // terminator.
    for (int round = 0; round < 2; ++round) {
        UErrorCode err = U_ZERO_ERROR;
        const int32_t n = step(out.data(), static_cast<int32_t>(out.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n) + 1);
            continue;
        }
        if (U_FAILURE(err)) return false;
        // Cut back to the units really written, since the next step takes the vector's size as the
        // length of its text.
        out.resize(static_cast<std::size_t>(n));
        return true;
    }
    return false;
}

}  // namespace

NString FoldedNonAscii(NStringView name) {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    if (U_FAILURE(err)) return AsciiFolded(name);
    // UTF-16 never needs more units than UTF-8 needs bytes (a 4-byte sequence becomes 2 units), so
    // this fits in the first round.
    std::vector<UChar> utf16(name.size() + 1);
    const bool ok = Run(utf16, [&](UChar* to, int32_t cap, UErrorCode* e) {
        int32_t n = 0;
        u_strFromUTF8(to, cap, &n, name.data(), static_cast<int32_t>(name.size()), e);
        return n;
    });
    if (!ok) return AsciiFolded(name);  // not UTF-8
    std::vector<UChar> a(utf16.size() + 8), b(utf16.size() + 8);
    auto normalize = [&](const std::vector<UChar>& from, std::vector<UChar>& to) {
        return Run(to, [&](UChar* o, int32_t cap, UErrorCode* e) {
            return unorm2_normalize(nfd, from.data(), static_cast<int32_t>(from.size()), o, cap, e);
        });
    };
    // The buffer a serves twice: it holds the first decomposition until folding has read it into
    // b, then takes the second decomposition. That last pass is needed because folding can leave
    // text that is no longer decomposed.
    const bool folded =
        normalize(utf16, a) &&
        Run(b,
            [&](UChar* o, int32_t cap, UErrorCode* e) {
                return u_strFoldCase(o, cap, a.data(), static_cast<int32_t>(a.size()),
                                     U_FOLD_CASE_DEFAULT, e);
            }) &&
        normalize(b, a);
    if (!folded) return AsciiFolded(name);
    // One UTF-16 unit gives at most 3 bytes of UTF-8; a surrogate pair gives 4 for its two units.
    NString out(a.size() * 3 + 1, '\0');
    int32_t n = 0;
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &n, a.data(),
                static_cast<int32_t>(a.size()), &err);
    if (U_FAILURE(err)) return AsciiFolded(name);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace kes
