// Text out of kestrune-cli: UTF-8 into files and pipes, UTF-16 into a Windows console,
// and native names made into one line of text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "NativeString.h"

namespace kes::cli {

// Writes UTF-8 text to a standard stream; a Windows console is given UTF-16.
void WriteText(FILE* f, std::string_view utf8);
void WriteLine(FILE* f, std::string_view utf8);

// A native name as one line of text: control characters and bytes that are not UTF-8
// become C escapes, and so does a backslash inside a name. On Windows, where no name
// holds one, the backslash is the separator and is written as it is.
std::string EscapeName(NStringView name);

}  // namespace kes::cli
