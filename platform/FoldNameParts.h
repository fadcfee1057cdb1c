// What the platform's half of the name fold gives the shared half, and takes from it.
#pragma once

#include "NativeString.h"

namespace kes {

// The platform's fold of a name that is not plain ASCII.
NString FoldedNonAscii(NStringView name);
// What the platform's fold makes of an ASCII letter: small on POSIX (case folding),
// capital on Windows (its invariant upper case).
NChar FoldedAscii(NChar c);
// The name with only its ASCII letters folded: the fold of a plain ASCII name, and of
// one the platform cannot read as text.
NString AsciiFolded(NStringView name);

}  // namespace kes
