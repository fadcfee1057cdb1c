// The walk of kestrune-cli: the same search as the window's, reported on the console.
#include "ConsoleSearch.h"

#include "Console.h"

namespace kes::cli {

void ConsoleWalkHost::ShowMessage(const std::string& text) {
    WriteLine(stderr, text);
}

void ConsoleWalkHost::ShowUnopened(const WalkFailures& failures) {
    WriteLine(stderr, "開けなかったため比較できなかったフォルダーが " +
                          std::to_string(failures.Total) + " 件あります！！");
    for (const FileFailure& f : unopened_) WriteLine(stderr, EscapeName(f.Path) + ": " + f.Reason);
}

ConsoleSearch::ConsoleSearch(const NString& from, const NString& to, bool noLimit, int inFlight)
    : walk_(host_, grid_, endRequested_, cutShort_) {
    if (noLimit) walk_.SetListLimit(0);
    walk_.SetInFlight(inFlight);
    walk_.Search(from, from, to, list_, counts_);
}

}  // namespace kes::cli
