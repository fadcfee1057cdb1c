// The commands of kestrune-cli. Each runs on a parsed command line and returns the
// process exit code: 0 done, 1 done but not everything (failures, a search cut short),
// 2 refused before any work (copy from a source folder that is not there).
#pragma once

#include "CommandLine.h"

namespace kes::cli {

int ListCommand(const CommandLine& line);
int CopyCommand(const CommandLine& line);

}  // namespace kes::cli
