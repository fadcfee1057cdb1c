// The search of both commands without a window: the walk over the two folders, its
// messages on standard error, and what it found.
#pragma once

#include <vector>

#include "EntryList.h"
#include "FolderWalk.h"
#include "ResultGrid.h"
#include "SearchCounts.h"

namespace kes::cli {

// The window's side of the walk on a console: no counters to show, nothing to pump,
// each message a line on standard error, and every folder that could not be opened
// named on a line of its own (a script sees them all, not the window's first 20).
class ConsoleWalkHost final : public IWalkHost {
  public:
    void ShowCounters(const SearchCounts&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string& text) override;
    void FolderUnopened(const FileFailure& f) override { unopened_.push_back(f); }
    void ShowUnopened(const WalkFailures& failures) override;

  private:
    std::vector<FileFailure> unopened_;
};

class ConsoleSearch {
  public:
    // Walks from against to; noLimit walks past the listing limit; inFlight is the
    // most file system requests kept in flight.
    ConsoleSearch(const NString& from, const NString& to, bool noLimit, int inFlight);

    TickedList& List() { return list_; }
    const SearchCounts& Counts() const { return counts_; }
    // The search stopped entering folders at the listing limit.
    bool CutShort() const { return cutShort_; }
    // Folders that could not be opened (named on standard error by the walk).
    bool MissedFolders() const { return !walk_.Unopened().Empty(); }

  private:
    ConsoleWalkHost host_;
    ResultGrid grid_;
    TickedList list_;
    SearchCounts counts_;
    const bool endRequested_ = false;
    bool cutShort_ = false;
    FolderWalk walk_;
};

}  // namespace kes::cli
