// The settings record: what the window remembers between runs, read and written by
// the settings store.
#pragma once

#include <cstdint>

#include "NativeString.h"

namespace kes {

// The settings record: the two folders and the main window's outer size.
struct StoredSettings {
    NString Source;
    NString Destination;
    std::int32_t Height = 0;
    std::int32_t Width = 0;
};

}  // namespace kes
