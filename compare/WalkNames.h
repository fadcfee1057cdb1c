// The one rule for which entries of a folder the search passes over, shared by the walk
// and the workers that read folders ahead of it.
#pragma once

#include "NativeString.h"

namespace kes {

enum class NameRule {
    Skip,        // "." and "..": neither entered nor compared
    FolderOnly,  // entered as a folder, never compared as a file
    Everything,  // entered as a folder, compared as a file
};

// Thumbs.db and our own temporary files (a copy in progress, or the leftover of a killed
// one) are never a file to list.
NameRule RuleForName(NStringView name);

}  // namespace kes
