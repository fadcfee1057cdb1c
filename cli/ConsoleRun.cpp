// The console's side of the run: what it tells printed and recorded, the stop signals
// as its token, and the closing lines of copy and delete.
#include "ConsoleRun.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>

#include "Console.h"
#include "ExecuteSteps.h"
#include "FileSystem.h"
#include "Path.h"
#include "SelectionPresets.h"

namespace kes::cli {

void ConsoleRunProgress::FailureMet(const FileFailure& f) {
    const std::lock_guard lock(m_);
    progress_.Clear();
    stop_.Wrote(WriteLine(stderr, EscapeName(f.Path) + ": " + f.Reason));
}

void ConsoleRunProgress::EntryDone(std::size_t entry, std::uint64_t size,
                                   const FileFailure* failure) {
    log_.File(request_.RelPath(entry), size, failure);
    const std::lock_guard lock(m_);
    ++files_;
    bytes_ += size;
    progress_.Running(Verb(), files_, totalFiles_, bytes_, totalBytes_);
}

void ConsoleRunProgress::Redraw() {
    const std::lock_guard lock(m_);
    if (files_ > 0) progress_.Running(Verb(), files_, totalFiles_, bytes_, totalBytes_);
}

namespace {

// How often the line is looked at while a file is copied; it is drawn as often as it
// allows.
constexpr std::chrono::milliseconds kRedrawEvery{100};

// Runs the request, the line drawn again meanwhile when it is shown at all.
RunResult RunWithRedraws(const RunRequest& request, ConsoleRunProgress& told, StopSignals& stop,
                         const ProgressLine& progress) {
    std::jthread redraws;
    if (progress.On())
        redraws = std::jthread([&told](std::stop_token over) {
            std::mutex m;
            std::condition_variable_any tick;
            std::unique_lock lock(m);
            while (!tick.wait_for(lock, over, kRedrawEvery, [] { return false; })) {
                if (over.stop_requested()) return;
                told.Redraw();
            }
        });
    return CopyRun(request, told, stop.Token()).Run();
}

// The bytes the run will go through, for the progress line: one look at each ticked
// source, while the line shows how far that has come.
std::uint64_t TotalBytes(const RunRequest& request, StopSignals& stop, ProgressLine& progress) {
    std::uint64_t bytes = 0;
    if (!progress.On()) return bytes;
    std::size_t seen = 0;
    for (const std::size_t i : request.Ticked) {
        if (stop.Requested()) break;
        bytes += StatPath(JoinPath(request.Folders.Source, request.RelPath(i))).Size;
        progress.Sizing(++seen, request.Ticked.size());
    }
    return bytes;
}

}  // namespace

void TickByPreset(TickedList& list, int preset) {
    ApplyPreset(list, PresetOf(preset));
}

RunResult RunOnConsole(const CommandLine& line, ConsoleSearch& search, RunMode mode,
                       StopSignals& stop, ProgressLine& progress) {
    const RunRequest request = TickedRequest(mode, FolderPair{line.From, line.To}, search.List());
    const std::uint64_t bytes = TotalBytes(request, stop, progress);
    if (stop.Requested()) return {};

    RunLog log(OpenRunLogFile(line.LogFile));
    log.Start(mode == RunMode::Delete ? "delete" : "copy", line.From, line.To);
    ConsoleRunProgress told(request, stop, progress, log, request.Ticked.size(), bytes);
    RunResult r;
    if (request.Ticked.empty()) {
        progress.Clear();
        stop.Wrote(WriteLine(stderr, NothingTickedMessage(mode)));
    } else {
        r = RunWithRedraws(request, told, stop, progress);
    }
    log.End(stop.Requested() && r.Outcome != RunOutcome::Stopped ? OutcomeWord(RunOutcome::Stopped)
                                                                 : OutcomeWord(r.Outcome),
            r.Count, r.Failures.Total);
    progress.Clear();
    // The window's text, with the file it met gone named on the line below.
    if (r.Outcome == RunOutcome::SourceMissing)
        stop.Wrote(WriteLine(
            stderr, std::string(SourceMissingMessage(mode)) + "\n" + DisplayText(r.MissingSource)));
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
