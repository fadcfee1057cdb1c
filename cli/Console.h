// Text out of kestrune-cli: UTF-8 into files and pipes, UTF-16 into a Windows console,
// and native names made into one line of text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "EscapeName.h"
#include "NativeString.h"

namespace kes::cli {

// Writes UTF-8 text to a standard stream; a Windows console is given UTF-16.
// False when the stream did not take it all (errno says why).
bool WriteText(FILE* f, std::string_view utf8);
bool WriteLine(FILE* f, std::string_view utf8);

// Names are written as the run record writes them.
using kes::EscapeName;

}  // namespace kes::cli
