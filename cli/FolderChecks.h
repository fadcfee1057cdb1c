// The folders of a command looked at before any work: a source that is a folder, a
// destination that is one or can be made, and two folders that do not lie in each other.
#pragma once

#include "CommandLine.h"

namespace kes::cli {

// 0 when the command may go on; otherwise 2, the reason written on standard error.
int RefuseListFolders(const CommandLine& line);
int RefuseCopyFolders(const CommandLine& line);
// Makes the copy's destination folder when it is missing (its parent is there: the
// checks refused it otherwise). 0 when it is there; otherwise 2, the reason written.
int MakeCopyDestination(const CommandLine& line);

}  // namespace kes::cli
