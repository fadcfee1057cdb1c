// kestrune-cli copy: search, preset and copy run without a window. Each failure goes to
// standard error as it happens; the count of processed files ends standard output.
#include <string>

#include "Commands.h"
#include "Console.h"
#include "ConsoleRun.h"
#include "ConsoleSearch.h"

namespace kes::cli {

int CopyCommand(const CommandLine& line, StopSignals& stop) {
    // A source that is not there would end as an empty, successful copy: most likely
    // a mistyped folder or a disk that is not mounted.
    if (const FileInfo src = StatPath(line.From); src.Kind != FileKind::Folder) {
        WriteLine(stderr, "kestrune-cli: the source folder (FROM) " +
                              std::string(src.Kind == FileKind::None ? "does not exist"
                                                                     : "is not a folder") +
                              ": " + EscapeName(line.From));
        return 2;
    }

    ProgressLine progress(ProgressWanted(line.ShowProgress), stop);
    ConsoleSearch search(line.From, line.To, line.NoLimit, line.InFlight, stop, progress);
    RunResult r;
    if (!search.Stopped()) {
        TickByPreset(search.List(), line.Preset);
        r = RunOnConsole(line, search, 0, stop, progress);
    }
    return CloseRun(search, r, stop);
}

}  // namespace kes::cli
