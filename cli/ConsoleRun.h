// The run of copy and delete without a window: the check list and the mode answered from
// the command line, failures printed as they are met, the progress line and the run's
// record kept, stop signals taken as End.
#pragma once

#include <cstdint>
#include <string>

#include "CommandLine.h"
#include "ConsoleSearch.h"
#include "CopyRun.h"
#include "EntryList.h"
#include "ProgressLine.h"
#include "RunLog.h"
#include "SelectionPresets.h"
#include "Signals.h"

namespace kes::cli {

class ConsoleRunHost final : public IRunHost {
  public:
    // mode: 0 copy, 1 delete. end is the flag the run reads; a stop signal sets it.
    ConsoleRunHost(TickedList& list, int mode, StopSignals& stop, bool& end, ProgressLine& progress,
                   RunLog* log)
        : list_(list), mode_(mode), stop_(stop), end_(end), progress_(progress), log_(log) {}

    // What the progress line counts towards.
    void SetTotals(std::size_t files, std::uint64_t bytes) {
        totalFiles_ = files;
        totalBytes_ = bytes;
    }
    void SetLog(RunLog* log) { log_ = log; }

    std::size_t EntryCount() const override { return list_.Count(); }

    bool EntryChecked(std::size_t i) const override { return list_.Checked(i); }
    NStringView EntryRelPath(std::size_t i) const override { return list_.Entries().RelPath(i); }
    int ModeIndex() const override { return mode_; }
    void SetModeIndex(int) override {}
    void EnableCommand(RunCommand, bool) override {}
    void ShowCount(const std::string&) override {}
    void ShowMessage(const std::string& text) override;
    // The command line asks before the run (delete's --yes), so the run's own question is
    // answered yes here.
    bool Confirm(const std::string&) override { return true; }
    void ProcessMessages() override;
    void ProgressStart(const std::string&, RunClip) override {}
    void ProgressRelease() override {}
    void SetRunning(bool) override {}
    void FailureMet(const FileFailure& f) override;
    void ReportFailures(const RunFailures&) override {}  // each was printed when met
    void EntryDone(std::size_t i, std::uint64_t size, const FileFailure* failure) override;
    void PlacingFailed(const FileFailure& f) override;

  private:
    TickedList& list_;
    int mode_;
    StopSignals& stop_;
    bool& end_;
    ProgressLine& progress_;
    RunLog* log_;
    std::size_t totalFiles_ = 0, files_ = 0;
    std::uint64_t totalBytes_ = 0, bytes_ = 0;
};

// Ticks the entries of the search as the window's preset and Select would.
void TickByPreset(TickedList& list, int preset);

// Runs the ticked entries of the search in mode (0 copy, 1 delete), recorded in the
// run's log; gives the run's result.
RunResult RunOnConsole(const CommandLine& line, ConsoleSearch& search, int mode, StopSignals& stop,
                       ProgressLine& progress);

// The closing lines of copy and delete, and the exit status.
int CloseRun(const ConsoleSearch& search, const RunResult& r, StopSignals& stop);

}  // namespace kes::cli
