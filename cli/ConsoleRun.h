// The run of copy and delete without a window: the ticked entries taken from the
// command line's search, failures printed as they are met, the progress line and the
// run's record kept, stop signals taken as End.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "CommandLine.h"
#include "ConsoleSearch.h"
#include "CopyRun.h"
#include "EntryList.h"
#include "ProgressLine.h"
#include "RunLog.h"
#include "Signals.h"

namespace kes::cli {

// The run's progress on a console: each failure a line on standard error, each file on
// the progress line and in the run's record. The line is also drawn again while one
// long file is copied, from a thread of its own, so its rate and time left go on.
class ConsoleRunProgress final : public IRunProgress {
  public:
    ConsoleRunProgress(const RunRequest& request, StopSignals& stop, ProgressLine& progress,
                       RunLog& log, std::size_t totalFiles, std::uint64_t totalBytes)
        : request_(request),
          stop_(stop),
          progress_(progress),
          log_(log),
          totalFiles_(totalFiles),
          totalBytes_(totalBytes) {}

    void FailureMet(const FileFailure& f) override;
    void EntryDone(std::size_t entry, std::uint64_t size, const FileFailure* failure) override;
    void PlacingFailed(const FileFailure& f) override { log_.Placing(f); }

    // Draws the line again with what is done so far, once a file is done.
    void Redraw();

  private:
    const char* Verb() const { return request_.Mode == RunMode::Delete ? "delete" : "copy"; }

    const RunRequest& request_;
    StopSignals& stop_;
    ProgressLine& progress_;
    RunLog& log_;
    std::mutex m_;  // the line and standard error, shared with the redrawing thread
    std::size_t totalFiles_ = 0, files_ = 0;
    std::uint64_t totalBytes_ = 0, bytes_ = 0;
};

// Ticks the entries of the search as the window's preset and Select would (0 all, 1
// new, 2 newer).
void TickByPreset(TickedList& list, int preset);

// Runs the ticked entries of the search in mode, recorded in the run's log; gives the
// run's result.
RunResult RunOnConsole(const CommandLine& line, ConsoleSearch& search, RunMode mode,
                       StopSignals& stop, ProgressLine& progress);

// The closing lines of copy and delete, and the exit status.
int CloseRun(const ConsoleSearch& search, const RunResult& r, StopSignals& stop);

}  // namespace kes::cli
