// The search of both commands without a window: the walk over the two folders, its
// messages on standard error, and what it found.
#pragma once

#include <vector>

#include "EntryList.h"
#include "FolderWalk.h"
#include "ProgressLine.h"
#include "ResultGrid.h"
#include "SearchCounts.h"
#include "Signals.h"

namespace kes::cli {

// The walk's progress on a console: the list kept, the counters on the progress line,
// the limit message a line on standard error when it is met, and every folder that could
// not be opened named on a line of its own at the end (a script sees them all, not the
// window's first 20).
class ConsoleWalkProgress final : public ListingProgress {
  public:
    ConsoleWalkProgress(TickedList& list, ResultGrid& grid, StopSignals& stop,
                        ProgressLine& progress)
        : ListingProgress(list, grid), stop_(stop), progress_(progress) {}
    void Counted(const SearchCounts& counts) override { progress_.Searching(counts); }
    void FolderUnopened(const FileFailure& f) override { unopened_.push_back(f); }
    void LimitReached() override;
    void ShowUnopened(const WalkFailures& failures);

  private:
    StopSignals& stop_;
    ProgressLine& progress_;
    std::vector<FileFailure> unopened_;
};

class ConsoleSearch {
  public:
    // Walks from against to; noLimit walks past the listing limit; inFlight is the
    // most file system requests kept in flight; a stop signal ends the walk as End does.
    ConsoleSearch(const NString& from, const NString& to, bool noLimit, int inFlight,
                  StopSignals& stop, ProgressLine& progress);

    TickedList& List() { return list_; }
    const SearchCounts& Counts() const { return counts_; }
    // The search stopped entering folders at the listing limit.
    bool CutShort() const { return outcome_.CutShort; }
    // Folders that could not be opened (named on standard error by the walk).
    bool MissedFolders() const { return !outcome_.Unopened.Empty(); }
    // A stop signal ended the walk: what it listed is not the whole result.
    bool Stopped() const { return outcome_.Stopped; }

  private:
    ResultGrid grid_;
    TickedList list_;
    SearchCounts counts_;
    WalkOutcome outcome_;
};

}  // namespace kes::cli
