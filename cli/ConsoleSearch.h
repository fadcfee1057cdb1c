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

// The window's side of the walk on a console: the counters on the progress line, each
// message a line on standard error, every folder that could not be opened named on a
// line of its own (a script sees them all, not the window's first 20), and a stop signal
// taken as End where the window would pump.
class ConsoleWalkHost final : public IWalkHost {
  public:
    ConsoleWalkHost(StopSignals& stop, bool& end, ProgressLine& progress)
        : stop_(stop), end_(end), progress_(progress) {}
    void ShowCounters(const SearchCounts& counts) override { progress_.Searching(counts); }
    void ProcessMessages() override;
    void ShowMessage(const std::string& text) override;
    void FolderUnopened(const FileFailure& f) override { unopened_.push_back(f); }
    void ShowUnopened(const WalkFailures& failures) override;

  private:
    StopSignals& stop_;
    bool& end_;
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
    bool CutShort() const { return cutShort_; }
    // Folders that could not be opened (named on standard error by the walk).
    bool MissedFolders() const { return !walk_.Unopened().Empty(); }
    // A stop signal ended the walk: what it listed is not the whole result.
    bool Stopped() const { return endRequested_; }

  private:
    bool endRequested_ = false;
    ConsoleWalkHost host_;
    ResultGrid grid_;
    TickedList list_;
    SearchCounts counts_;
    bool cutShort_ = false;
    FolderWalk walk_;
};

}  // namespace kes::cli
