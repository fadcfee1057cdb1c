// The subcommands of kestrune-cli. Each returns the process exit code.
#pragma once

#include <string>

#include "NativeString.h"

namespace kes::cli {

int CmdList(int argc, char** argv);
int CmdCopy(int argc, char** argv);

// A native name as one line of text: backslash, control characters and bytes that are
// not UTF-8 become C escapes.
std::string EscapeName(NStringView name);

}  // namespace kes::cli
