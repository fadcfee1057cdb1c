// kestrune-cli list: the search without a window, the result grid on standard output.
#include <cstdio>
#include <string>

#include "Commands.h"
#include "Console.h"
#include "ConsoleSearch.h"
#include "FolderChecks.h"
#include "ProgressLine.h"

namespace kes::cli {

int ListCommand(const CommandLine& line, StopSignals& stop) {
    if (const int refused = RefuseListFolders(line)) return refused;
    ProgressLine progress(ProgressWanted(line.ShowProgress), stop);
    ConsoleSearch search(line.From, line.To, line.NoLimit, line.InFlight, stop, progress);
    progress.Clear();

    std::string out;
    out.reserve(1 << 20);
    auto flush = [&] {
        stop.Wrote(WriteText(stdout, out));
        out.clear();
    };
    for (int c = 0; c < ResultGrid::kCols; ++c) {
        if (c) out += '\t';
        out += kGridHeader[static_cast<std::size_t>(c)];
    }
    out += '\n';
    // Data rows straight from the entries: the same cells as the grid's, with names escaped.
    const EntryList& entries = search.List().Entries();
    char stamp[19];
    for (std::size_t i = 0; i < entries.Count(); ++i) {
        out += FormatRowNumber(static_cast<int>(i + 1));
        out += '\t';
        out += entries.Mark(i) == EntryMark::New ? kMarkNew : kMarkNewer;
        out += EscapeName(entries.RelPath(i));
        out += '\t';
        out.append(stamp, static_cast<size_t>(entries.SrcStamp(i).Format(stamp)));
        out += '\t';
        out.append(stamp, static_cast<size_t>(entries.DstStamp(i).Format(stamp)));
        out += '\n';
        if (out.size() > (1 << 20) - 4096) flush();
        if (stop.Signal() == kClosedStreamSignal) return stop.ExitStatus(1);
    }
    const SearchCounts& n = search.Counts();
    char tail[160];
    std::snprintf(tail, sizeof tail, "new=%d newer=%d older=%d equal=%d folders=%d\n", n.NewFiles,
                  n.Newer, n.Older, n.Equal, n.Folders);
    out += tail;
    flush();
    if (!stop.Wrote(std::fflush(stdout) == 0)) return stop.ExitStatus(1);
    // Folders that could not be opened were named on standard error, and the limit met
    // said so there: either way the list lacks files.
    return stop.ExitStatus(search.MissedFolders() || search.CutShort() ? 1 : 0);
}

}  // namespace kes::cli
