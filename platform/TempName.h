// The one name rule of the copy's temporary files: the copy makes them, the walk and
// the clean-up of leftovers recognise them.
#pragma once

#include <cstddef>

#include "NativeString.h"

namespace kes {

// Temporary files of a copy are named ".kestrune-" + 16 hex digits + ".tmp": hidden,
// recognisable, and short enough for every file system's name limit.
inline constexpr NStringView kTempPrefix = KES_N(".kestrune-");
inline constexpr NStringView kTempSuffix = KES_N(".tmp");
inline constexpr std::size_t kTempDigits = 16;
bool IsCopyTempName(NStringView name);
// A fresh name of that form, random enough that two runs never pick the same one.
NString NewCopyTempName();

}  // namespace kes
