// kestrune-cli copy: search, preset and copy run without a window. Each failure goes to
// standard error as it happens; the count of processed files ends standard output.
#include <cstdio>
#include <cstring>
#include <string>

#include "BuildList.h"
#include "Commands.h"
#include "CopyRun.h"
#include "Presets.h"

namespace kes::cli {

namespace {

// Writes by length, so a text holding a NUL byte is still written whole.
void PrintLine(FILE* f, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fputc('\n', f);
}

// The walk reports through this host. With no window there are no counters to draw and no events
// to pump; messages go to standard error, so that standard output carries just the count line.
class QuietWalkHost final : public IWalkHost {
public:
    void ShowCounters(const TCompCnt&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string& text) override { PrintLine(stderr, text); }
};

// The check list and the copy mode, with the window's boxes turned into lines on stderr.
class ConsoleRunHost final : public IRunHost, public IPresetHost {
public:
    // Keeps a reference, so the list must outlive the host. The preset's ticks and the run's reads
    // meet in this one list: what SetEntryChecked stores is what EntryChecked gives back.
    ConsoleRunHost(TCheckList& list, int preset) : list_(list), preset_(preset) {}

    std::size_t EntryCount() const override { return list_.Count(); }
    std::string EntryText(std::size_t i) const override { return list_.Text(i); }
    void SetEntryChecked(std::size_t i, bool on) override { list_.SetChecked(i, on); }
    int PresetIndex() const override { return preset_; }

    bool EntryChecked(std::size_t i) const override { return list_.Checked(i); }
    NStringView EntryRelPath(std::size_t i) const override { return list_.Entries().RelPath(i); }
    int ModeIndex() const override { return 0; }
    void SetModeIndex(int) override {}
    void EnableControl(TRunControl, bool) override {}
    void ShowCount(const std::string&) override {}
    void ShowMessage(const std::string& text) override { PrintLine(stderr, text); }
    // Nobody is there to ask, so every question is answered no without being printed, and the run
    // never waits for input.
    bool Confirm(const std::string&) override { return false; }
    void ProcessMessages() override {}
    void ProgressStart(const std::string&, TRunClip) override {}
    void ProgressRelease() override {}
    void SetRunning(bool) override {}
    void FailureMet(const FileFailure& f) override {
        // The path is escaped to keep one failure on one line: a line break inside a file name
        // comes out as the two characters \n.
        PrintLine(stderr, EscapeName(f.Path) + ": " + f.Reason);
    }
    void ReportFailures(const TRunFailures&) override {}  // each was printed when met

private:
    TCheckList& list_;
    int preset_;
};

int Usage() {
    std::fputs("usage: kestrune-cli copy FROM TO [--preset all|new|newer]\n", stderr);
    return 2;
}

// The index of the preset box item the name stands for; -1 for an unknown name.
int PresetByName(const char* name) {
    if (std::strcmp(name, "all") == 0) return 0;
    if (std::strcmp(name, "new") == 0) return 1;
    if (std::strcmp(name, "newer") == 0) return 2;
    return -1;
}

}  // namespace

// Expects argv to start after the command's name, since argv[0] is already read as an argument.
// Returns 2 for wrong arguments, 1 for a missing source, a failed file or a failed write of the
// count, otherwise 0.
int CmdCopy(int argc, char** argv) {
    const char* folders[2] = {nullptr, nullptr};
    int nFolders = 0;
    int preset = 0;
    bool options = true;  // until "--", which lets a folder begin with '-'
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (options && std::strcmp(a, "--") == 0) {
            // Matches the first eight characters to take both "--preset=new" and "--preset new".
            // With "--presets", or "--preset" as the last argument, value stays null and the usage
            // is printed.
            options = false;
        } else if (options && std::strncmp(a, "--preset", 8) == 0) {
            const char* value = nullptr;
            if (a[8] == '=')
                value = a + 9;
            else if (a[8] == '\0' && i + 1 < argc)
                value = argv[++i];
            if (!value || (preset = PresetByName(value)) < 0) return Usage();
        } else if (options && a[0] == '-' && a[1] != '\0') {
            // A lone "-" is not an option and counts as a folder.
            return Usage();
        } else {
            // Refuses a third folder before it is stored past the end of the two-element array.
            if (nFolders == 2) return Usage();
            folders[nFolders++] = a;
        }
    }
    if (nFolders != 2) return Usage();

    TCopyFileDt dt;
    dt.FmPath = FromUtf8(folders[0]);
    dt.ToPath = FromUtf8(folders[1]);

    QuietWalkHost walkHost;
    TResultGrid grid;
    TCheckList list;
    TCompCnt cnt;
    const bool prgEnd = false;
    bool over = false;
    // The order matters from here: the walk fills the list, the preset ticks entries in it, and
    // the run then works from those ticks.
    TFolderWalk(walkHost, grid, prgEnd, over).BuildList(dt.FmPath, dt.FmPath, dt.ToPath, list, cnt);

    ConsoleRunHost host(list, preset);
    ApplyPreset(host);
    const TRunResult r = TCopyRun(host, dt, prgEnd).Run();

    std::printf("count=%d failed=%zu\n", r.Count, r.Failures.Total);
    // Output is buffered, so a full disk or closed pipe may show up only at the flush; status 1
    // keeps a script from taking a lost count line for success.
    if (std::fflush(stdout) != 0) return 1;
    // A missing source is tested on its own, so the status does not depend on a failure having
    // been recorded for it.
    if (r.Outcome == TRunOutcome::SourceMissing || !r.Failures.Empty()) return 1;
    return 0;
}

}  // namespace kes::cli
