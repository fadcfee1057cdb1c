// The one name rule of the copy's temporary files: the copy makes them, the walk and
// the clean-up of leftovers recognise them, and the name tells which process made one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "NativeString.h"

namespace kes {

// Temporary files of a copy are named ".kestrune-" + 16 hex digits + "-" + the mark of
// the process that made it + ".tmp": hidden, recognisable, and short enough for every
// file system's name limit. The mark is 16 hex digits of its place (one boot of one
// host, one process-id namespace), 8 of its process id and 16 of its start time, each
// after a "-". Names of the older form, without the mark, are recognised as well.
inline constexpr NStringView kTempPrefix = KES_N(".kestrune-");
inline constexpr NStringView kTempSuffix = KES_N(".tmp");
inline constexpr std::size_t kTempDigits = 16;
bool IsCopyTempName(NStringView name);
// A fresh name of that form with this process's mark, random enough that two runs never
// pick the same one.
NString NewCopyTempName();

// The process a temporary name says it was made by. Place 0: where the process ran
// cannot be told, so whether it still runs cannot either.
struct TempOwner {
    std::uint64_t Place = 0;
    std::uint32_t Pid = 0;
    std::uint64_t Start = 0;
    bool operator==(const TempOwner&) const = default;
};
// The owner a name of the marked form carries; none for the older form or another name.
std::optional<TempOwner> OwnerOfTempName(NStringView name);

// This process as the names it makes carry it.
TempOwner ThisProcessAsOwner();
// True only when the owner is a process of this place that runs no more: its process id
// is free, or taken by a process started at another time. Anything else (another host,
// an earlier boot, another namespace, a place that cannot be told) is not known to be gone.
bool OwnerGone(const TempOwner& owner);

}  // namespace kes
