// The walk of kestrune-cli: the same search as the window's, reported on the console.
#include "ConsoleSearch.h"

#include "Console.h"

namespace kes::cli {

void ConsoleWalkHost::ProcessMessages() {
    if (stop_.Requested()) end_ = true;
}

void ConsoleWalkHost::ShowMessage(const std::string& text) {
    progress_.Clear();
    stop_.Wrote(WriteLine(stderr, text));
}

void ConsoleWalkHost::ShowUnopened(const WalkFailures& failures) {
    progress_.Clear();
    bool wrote = WriteLine(stderr, "開けなかったため比較できなかったフォルダーが " +
                                       std::to_string(failures.Total) + " 件あります！！");
    for (const FileFailure& f : unopened_)
        wrote = wrote && WriteLine(stderr, EscapeName(f.Path) + ": " + f.Reason);
    stop_.Wrote(wrote);
}

ConsoleSearch::ConsoleSearch(const NString& from, const NString& to, bool noLimit, int inFlight,
                             StopSignals& stop, ProgressLine& progress)
    : host_(stop, endRequested_, progress), walk_(host_, grid_, endRequested_, cutShort_) {
    if (noLimit) walk_.SetListLimit(0);
    walk_.SetInFlight(inFlight);
    walk_.Search(from, from, to, list_, counts_);
}

}  // namespace kes::cli
