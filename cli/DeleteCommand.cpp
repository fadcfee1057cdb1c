// kestrune-cli delete: the window's delete mode for scripts. Searches, ticks by the preset
// and deletes the ticked files from the source; without --yes it says what it would
// delete and refuses.
#include <string>

#include "Commands.h"
#include "Console.h"
#include "ConsoleRun.h"
#include "ConsoleSearch.h"
#include "FolderChecks.h"

namespace kes::cli {

namespace {

// What delete would do, for a user who has not said --yes: the files on standard output,
// one a line as list writes them, and the count and the refusal on standard error.
int WouldDelete(const CommandLine& line, const TickedList& list, StopSignals& stop) {
    std::string out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        if (!list.Checked(i)) continue;
        ++n;
        out += EscapeName(list.Entries().RelPath(i));
        out += '\n';
    }
    stop.Wrote(WriteText(stdout, out));
    stop.Wrote(std::fflush(stdout) == 0);
    stop.Wrote(WriteLine(stderr, "kestrune-cli: delete would delete " + std::to_string(n) +
                                     " files from " + EscapeName(line.From) +
                                     " (listed on standard output); add --yes to delete them"));
    return stop.ExitStatus(2);
}

}  // namespace

int DeleteCommand(const CommandLine& line, StopSignals& stop) {
    if (const int refused = RefuseListFolders(line)) return refused;
    ProgressLine progress(ProgressWanted(line.ShowProgress), stop);
    ConsoleSearch search(line.From, line.To, line.NoLimit, line.InFlight, stop, progress);
    RunResult r;
    if (!search.Stopped()) {
        TickByPreset(search.List(), line.Preset);
        progress.Clear();
        if (!line.Yes) return WouldDelete(line, search.List(), stop);
        r = RunOnConsole(line, search, RunMode::Delete, stop, progress);
    }
    return CloseRun(search, r, stop);
}

}  // namespace kes::cli
