// The five counters of a search: new, newer and older files, equal files, and the
// folders looked into.
#pragma once

#include <cstdint>

namespace kes {

// The five search counters.
struct SearchCounts {
    std::int32_t NewFiles = 0;
    std::int32_t Newer = 0;
    std::int32_t Older = 0;
    std::int32_t Equal = 0;
    std::int32_t Folders = 0;
    bool operator==(const SearchCounts&) const = default;
};

}  // namespace kes
