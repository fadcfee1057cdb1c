// The shared records of the program: the settings record and the search counters,
// with the settings store that reads and writes the settings record.
#pragma once

#include <cstdint>

#include "NativeString.h"

namespace kes {

// The settings record: the two folders and the main window's outer size.
struct TCopyFileDt {
    NString FmPath;
    NString ToPath;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
};

// The five search counters.
struct TCompCnt {
    std::int32_t NewFl = 0;
    std::int32_t Large = 0;
    std::int32_t Small = 0;
    std::int32_t Equal = 0;
    std::int32_t Folder = 0;
    bool operator==(const TCompCnt&) const = default;
};

}  // namespace kes
