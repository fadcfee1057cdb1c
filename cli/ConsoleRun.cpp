// The console's answers to the run, the stop signals relayed to it where the window
// would let its messages through, and the closing lines of copy and delete.
#include "ConsoleRun.h"

#include <cstdio>

#include "Console.h"
#include "FileSystem.h"
#include "Path.h"

namespace kes::cli {

void ConsoleRunHost::ShowMessage(const std::string& text) {
    progress_.Clear();
    stop_.Wrote(WriteLine(stderr, text));
}

void ConsoleRunHost::ProcessMessages() {
    if (stop_.Requested()) end_ = true;
    // During a long file the rate and the time left go on being told.
    if (files_ > 0)
        progress_.Running(mode_ == 1 ? "delete" : "copy", files_, totalFiles_, bytes_, totalBytes_);
}

void ConsoleRunHost::FailureMet(const FileFailure& f) {
    progress_.Clear();
    stop_.Wrote(WriteLine(stderr, EscapeName(f.Path) + ": " + f.Reason));
}

void ConsoleRunHost::EntryDone(std::size_t i, std::uint64_t size, const FileFailure* failure) {
    if (log_) log_->File(list_.Entries().RelPath(i), size, failure);
    ++files_;
    bytes_ += size;
    progress_.Running(mode_ == 1 ? "delete" : "copy", files_, totalFiles_, bytes_, totalBytes_);
}

void ConsoleRunHost::PlacingFailed(const FileFailure& f) {
    if (log_) log_->Placing(f);
}

namespace {

class PresetHost final : public IPresetHost {
  public:
    PresetHost(TickedList& list, int preset) : list_(list), preset_(preset) {}
    std::size_t EntryCount() const override { return list_.Count(); }
    std::string EntryText(std::size_t i) const override { return list_.Text(i); }
    void SetEntryChecked(std::size_t i, bool on) override { list_.SetChecked(i, on); }
    int PresetIndex() const override { return preset_; }

  private:
    TickedList& list_;
    int preset_;
};

// The files and bytes the run will go through, for the progress line: one look at each
// ticked source, while the line shows how far that has come.
void TakeTotals(const CommandLine& line, TickedList& list, ConsoleRunHost& host, StopSignals& stop,
                ProgressLine& progress) {
    std::size_t files = 0;
    for (std::size_t i = 0; i < list.Count(); ++i) files += list.Checked(i) ? 1 : 0;
    std::uint64_t bytes = 0;
    if (progress.On()) {
        std::size_t seen = 0;
        for (std::size_t i = 0; i < list.Count() && !stop.Requested(); ++i) {
            if (!list.Checked(i)) continue;
            bytes += StatPath(JoinPath(line.From, list.Entries().RelPath(i))).Size;
            progress.Sizing(++seen, files);
        }
    }
    host.SetTotals(files, bytes);
}

}  // namespace

void TickByPreset(TickedList& list, int preset) {
    PresetHost host(list, preset);
    ApplyPreset(host);
}

RunResult RunOnConsole(const CommandLine& line, ConsoleSearch& search, int mode, StopSignals& stop,
                       ProgressLine& progress) {
    bool end = false;
    ConsoleRunHost host(search.List(), mode, stop, end, progress, nullptr);
    TakeTotals(line, search.List(), host, stop, progress);
    if (stop.Requested()) return {};

    RunLog log(OpenRunLogFile(line.LogFile));
    host.SetLog(&log);
    log.Start(mode == 1 ? "delete" : "copy", line.From, line.To);

    StoredSettings folders;
    folders.Source = line.From;
    folders.Destination = line.To;
    const RunResult r = CopyRun(host, folders, end).Run();
    log.End(end && r.Outcome != RunOutcome::Stopped ? OutcomeWord(RunOutcome::Stopped)
                                                    : OutcomeWord(r.Outcome),
            r.Count, r.Failures.Total);
    progress.Clear();
    if (const std::string trouble = log.TakeTrouble(); !trouble.empty())
        stop.Wrote(WriteLine(stderr,
                             "kestrune-cli: the run's log could not be written (the "
                             "run went on without it): " +
                                 trouble));
    return r;
}

int CloseRun(const ConsoleSearch& search, const RunResult& r, StopSignals& stop) {
    char summary[80];
    std::snprintf(summary, sizeof summary, "count=%d failed=%zu", r.Count, r.Failures.Total);
    stop.Wrote(WriteLine(stdout, summary));
    stop.Wrote(std::fflush(stdout) == 0);
    int code = r.Outcome == RunOutcome::SourceMissing || !r.Failures.Empty() ? 1 : 0;
    if (search.MissedFolders()) code = 1;  // named on standard error by the walk
    if (search.CutShort()) {
        // Everything past the limit was neither compared nor processed; what was done is
        // now equal or gone, so the same command goes on where this one stopped.
        stop.Wrote(
            WriteLine(stderr,
                      "kestrune-cli: the search stopped at the listing limit of 10,000 files, so "
                      "not every file was compared or processed. Run the same command again to "
                      "go on, or add --no-limit to do everything in one run."));
        code = 1;
    }
    if (stop.Requested() && stop.Signal() != kClosedStreamSignal)
        WriteLine(stderr, "kestrune-cli: stopped by " + std::string(SignalName(stop.Signal())) +
                              " after " + std::to_string(r.Count) +
                              " files; the file in progress was left as it was. Run the same "
                              "command again to go on.");
    return stop.ExitStatus(code);
}

}  // namespace kes::cli
