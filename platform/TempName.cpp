// The temporary-name rule of the copy.
#include "TempName.h"

#include <atomic>
#include <cstdint>
#include <random>

namespace kes {

bool IsCopyTempName(NStringView name) {
    if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size()) return false;
    if (name.substr(0, kTempPrefix.size()) != kTempPrefix) return false;
    if (name.substr(name.size() - kTempSuffix.size()) != kTempSuffix) return false;
    for (std::size_t i = kTempPrefix.size(); i < kTempPrefix.size() + kTempDigits; ++i) {
        const NChar c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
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
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    }();
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t v = SplitMix(seed + counter.fetch_add(1) * 0x9e3779b97f4a7c15ull);
    NString name(kTempPrefix);
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < kTempDigits; ++i, v >>= 4) name += static_cast<NChar>(kHex[v & 15]);
    name += kTempSuffix;
    return name;
}

}  // namespace kes
