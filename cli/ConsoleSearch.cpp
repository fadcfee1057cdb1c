// The walk of kestrune-cli: the same search as the window's, reported on the console.
#include "ConsoleSearch.h"

#include "Console.h"

namespace kes::cli {

// The progress line is wiped first, or the message would be appended to its text on the same row.
void ConsoleWalkProgress::LimitReached() {
    progress_.Clear();
    stop_.Wrote(WriteLine(stderr, kListLimitMessage));
}

// The count comes from the walk's total, the names from what FolderUnopened gathered during the
// walk, so this must run after Search has returned.
void ConsoleWalkProgress::ShowUnopened(const WalkFailures& failures) {
    progress_.Clear();
    bool wrote = WriteLine(stderr, "開けなかったため比較できなかったフォルダーが " +
                                       std::to_string(failures.Total) + " 件あります！！");
    // After one failed write the && skips the remaining ones, and the stop signals are told of the
    // failure once.
    for (const FileFailure& f : unopened_)
        wrote = wrote && WriteLine(stderr, EscapeName(f.Path) + ": " + f.Reason);
    stop_.Wrote(wrote);
}

ConsoleSearch::ConsoleSearch(const NString& from, const NString& to, bool noLimit, int inFlight,
                             StopSignals& stop, ProgressLine& progress) {
    ConsoleWalkProgress shown(list_, grid_, stop, progress);
    FolderWalk walk(shown, stop.Token());
    // A limit of 0 lifts the listing limit.
    if (noLimit) walk.SetListLimit(0);
    walk.SetInFlight(inFlight);
    outcome_ = walk.Search(from, from, to, counts_);
    if (!outcome_.Unopened.Empty()) shown.ShowUnopened(outcome_.Unopened);
}

}  // namespace kes::cli
