// A file name's caseless canonical form: what a destination that folds letter case and
// Unicode forms (FAT, exFAT, NTFS as Windows sees it, SMB shares, a share served from a
// Mac disk) takes for one name. Two names whose forms are equal may reach one file there.
#pragma once

#include <cstdint>

#include "NativeString.h"

namespace kes {

// Decomposed, case folded and decomposed again. A name that is not valid UTF-8 (POSIX)
// or UTF-16 (Windows) has only its ASCII letters folded.
NString FoldedName(NStringView name);

// A hash of FoldedName(name); a plain ASCII name is hashed as it goes, without making
// its folded form.
std::uint64_t FoldedNameHash(NStringView name);

}  // namespace kes
