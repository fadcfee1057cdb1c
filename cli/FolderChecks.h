// The folders of a command looked at before any work: a source that is a folder, a
// destination that can be one, and two folders that do not lie in each other.
#pragma once

#include "CommandLine.h"

namespace kes::cli {

// 0 when the command may go on; otherwise 2, the reason written on standard error.
int RefuseListFolders(const CommandLine& line);
int RefuseCopyFolders(const CommandLine& line);

}  // namespace kes::cli
