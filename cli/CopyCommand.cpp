// kestrune-cli copy: search, preset and copy run without a window. Each failure goes to
// standard error as it happens; the count of processed files ends standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "Commands.h"
#include "Console.h"
#include "ConsoleSearch.h"
#include "CopyRun.h"
#include "FolderChecks.h"
#include "SelectionPresets.h"

namespace kes::cli {

namespace {

// The check list and the copy mode, with the window's boxes turned into lines on stderr.
class ConsoleRunHost final : public IRunHost, public IPresetHost {
  public:
    ConsoleRunHost(TickedList& list, int preset) : list_(list), preset_(preset) {}

    std::size_t EntryCount() const override { return list_.Count(); }
    std::string EntryText(std::size_t i) const override { return list_.Text(i); }
    void SetEntryChecked(std::size_t i, bool on) override { list_.SetChecked(i, on); }
    int PresetIndex() const override { return preset_; }

    bool EntryChecked(std::size_t i) const override { return list_.Checked(i); }
    NStringView EntryRelPath(std::size_t i) const override { return list_.Entries().RelPath(i); }
    int ModeIndex() const override { return 0; }
    void SetModeIndex(int) override {}
    void EnableCommand(RunCommand, bool) override {}
    void ShowCount(const std::string&) override {}
    void ShowMessage(const std::string& text) override { WriteLine(stderr, text); }
    bool Confirm(const std::string&) override { return false; }
    void ProcessMessages() override {}
    void ProgressStart(const std::string&, RunClip) override {}
    void ProgressRelease() override {}
    void SetRunning(bool) override {}
    void FailureMet(const FileFailure& f) override {
        WriteLine(stderr, EscapeName(f.Path) + ": " + f.Reason);
    }
    void ReportFailures(const RunFailures&) override {}  // each was printed when met

  private:
    TickedList& list_;
    int preset_;
};

}  // namespace

int CopyCommand(const CommandLine& line) {
    if (const int refused = RefuseCopyFolders(line)) return refused;

    StoredSettings folders;
    folders.Source = line.From;
    folders.Destination = line.To;
    ConsoleSearch search(folders.Source, folders.Destination, line.NoLimit, line.InFlight);

    ConsoleRunHost host(search.List(), line.Preset);
    ApplyPreset(host);
    const bool endRequested = false;
    const RunResult r = CopyRun(host, folders, endRequested).Run();

    char summary[80];
    std::snprintf(summary, sizeof summary, "count=%d failed=%zu", r.Count, r.Failures.Total);
    WriteLine(stdout, summary);
    if (std::fflush(stdout) != 0) return 1;
    int code = r.Outcome == RunOutcome::SourceMissing || !r.Failures.Empty() ? 1 : 0;
    if (search.MissedFolders()) code = 1;  // named on standard error by the walk
    if (search.CutShort()) {
        // Everything past the limit was neither compared nor copied; what was copied
        // is now equal, so the same command goes on where this one stopped.
        WriteLine(stderr,
                  "kestrune-cli: the search stopped at the listing limit of 10,000 files, so "
                  "not every file was compared or copied. Run the same command again to go "
                  "on, or add --no-limit to copy everything in one run.");
        code = 1;
    }
    return code;
}

}  // namespace kes::cli
