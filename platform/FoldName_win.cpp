// The fold as Windows makes it: canonical decomposition and the invariant upper case,
// the mapping NTFS and the SMB servers compare names by.
#include <windows.h>

#include "FoldName.h"
#include "FoldNameParts.h"

namespace kes {

NChar FoldedAscii(NChar c) {
    return c >= L'a' && c <= L'z' ? static_cast<NChar>(c - L'a' + L'A') : c;
}

namespace {

bool Decompose(const NString& in, NString& out) {
    for (int guess = static_cast<int>(in.size()) * 3 + 8, round = 0; round < 4; ++round) {
        out.assign(static_cast<std::size_t>(guess), L'\0');
        const int n = ::NormalizeString(NormalizationD, in.data(), static_cast<int>(in.size()),
                                        out.data(), guess);
        if (n > 0) {
            out.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
        guess = -n > guess ? -n : guess * 2;
    }
    return false;
}

}  // namespace

NString FoldedNonAscii(NStringView name) {
    NString in(name), d, upper;
    if (in.empty()) return in;
    if (!Decompose(in, d)) return AsciiFolded(name);  // not UTF-16 (a lone surrogate)
    const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, d.data(),
                                  static_cast<int>(d.size()), nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) return AsciiFolded(name);
    upper.assign(static_cast<std::size_t>(n), L'\0');
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, d.data(),
                        static_cast<int>(d.size()), upper.data(), n, nullptr, nullptr, 0) <= 0)
        return AsciiFolded(name);
    if (!Decompose(upper, d)) return upper;
    return d;
}

}  // namespace kes
