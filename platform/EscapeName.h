// A native name as one line of text, the same in the command line's output and in the
// run record: what a terminal, grep and a spreadsheet read without surprise.
#pragma once

#include <string>

#include "NativeString.h"

namespace kes {

// Control characters and bytes that are not UTF-8 become C escapes, and so does a
// backslash inside a name. On Windows, where no name holds one, the backslash is the
// separator and is written as it is.
std::string EscapeName(NStringView name);

}  // namespace kes
