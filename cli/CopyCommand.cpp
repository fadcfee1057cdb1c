// kestrune-cli copy: search, preset and copy run without a window. Each failure goes to
// standard error as it happens; the count of processed files ends standard output.
#include <string>

#include "Commands.h"
#include "Console.h"
#include "ConsoleRun.h"
#include "ConsoleSearch.h"
#include "FolderChecks.h"

namespace kes::cli {

int CopyCommand(const CommandLine& line, StopSignals& stop) {
    if (const int refused = RefuseCopyFolders(line)) return refused;
    if (const int refused = MakeCopyDestination(line)) return refused;

    ProgressLine progress(ProgressWanted(line.ShowProgress), stop);
    ConsoleSearch search(line.From, line.To, line.NoLimit, line.InFlight, stop, progress);
    RunResult r;
    if (!search.Stopped()) {
        TickByPreset(search.List(), line.Preset);
        r = RunOnConsole(line, search, RunMode::Copy, stop, progress);
    }
    return CloseRun(search, r, stop);
}

}  // namespace kes::cli
