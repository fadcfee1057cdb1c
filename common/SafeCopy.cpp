// The parts of the run's file operations that are the same on every system.
#include "SafeCopy.h"

#include <atomic>
#include <cstdint>
#include <random>
#include <utility>

namespace kes {

bool IsCopyTempName(NStringView name) {
    // The exact length, 10 + 16 + 4 = 30, comes first: it keeps the cuts below in range and leaves
    // just the digits between prefix and suffix.
    if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size()) return false;
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
    if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
    for (std::size_t i = kTempPrefix.size(); i < kTempPrefix.size() + kTempDigits; ++i) {
        const NChar c = name[i];
        // Capital digits are refused, as NewCopyTempName writes only small ones.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool PathBelowRoot(NStringView root, NStringView path, NString& rel) {
    // "/x/" and "/x" are one root; "/" (or "C:\\") keeps its separator.
    std::size_t n = root.size();
    while (n > 1 && IsSeparator(root[n - 1]) && !(n >= 2 && root[n - 2] == ':')) --n;
    if (n == 0 || path.substr(0, n) != root.substr(0, n)) return false;
    std::size_t i = n;
    if (!IsSeparator(root[n - 1])) {
        // The match must end at a whole name: "/x" is no root of "/xy".
        if (i < path.size() && !IsSeparator(path[i])) return false;
    }
    while (i < path.size() && IsSeparator(path[i])) ++i;
    // The root itself gives an empty rel; when the result is false, rel is left as it was.
    rel = NString(path.substr(i));
    return true;
}

FileResult SafeCopy::Copy(const NString& src, const NString& dst) {
    StageResult staged = Stage(src, dst);
    if (staged.Failure) return staged.Failure;
    std::vector<FileFailure> failures = Commit();
    // The caller gets one result, so only the first failure is passed on.
    if (!failures.empty()) return std::move(failures.front());
    return std::nullopt;
}

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
    // Each step can be reversed, so different inputs never give the same result.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

NString NewCopyTempName() {
    // Seeded once from the system's entropy; the counter keeps names of one process apart.
    static const std::uint64_t seed = [] {
        std::random_device rd;
        // One call gives 32 bits, so two fill the seed.
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    static std::atomic<std::uint64_t> counter{0};
    // The multiplier is odd, so each counter value gives a different v until the counter wraps.
    std::uint64_t v = SplitMix(seed + counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    NString name(kTempPrefix);
    static constexpr char kHex[] = "0123456789abcdef";
    // Sixteen digits of four bits, lowest first, use all 64 bits of v, so different values make
    // different names.
    for (std::size_t i = 0; i < kTempDigits; ++i, v >>= 4) name += static_cast<NChar>(kHex[v & 15]);
    name += kTempSuffix;
    return name;
}

}  // namespace kes
