// The commands of kestrune-cli. Each runs on a parsed command line and returns the
// process exit code: 0 done, 1 done but not everything (failures, a search cut short),
// 2 refused before any work (a source folder that is not there, delete without --yes),
// 128 + the signal that stopped it.
#pragma once

#include "CommandLine.h"
#include "Signals.h"

namespace kes::cli {

int ListCommand(const CommandLine& line, StopSignals& stop);
int CopyCommand(const CommandLine& line, StopSignals& stop);
int DeleteCommand(const CommandLine& line, StopSignals& stop);

}  // namespace kes::cli
