// The copy and delete run of Execute: applies the ticked entries to the file system in
// the chosen mode, over the window operations it needs, and reports every failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FileStamp.h"
#include "NativeString.h"
#include "SafeCopy.h"
#include "StoredSettings.h"

namespace kes {

class DestinationFolders;

enum class RunCommand { PresetChoice, Select, Execute };
enum class RunClip { CopyFiles, DeleteFile };

// The failures of one run: the first ones kept for the message, all of them counted.
struct RunFailures {
    static constexpr std::size_t kShown = 20;
    std::vector<FileFailure> First;
    std::size_t Total = 0;
    void Add(FileFailure f);
    bool Empty() const { return Total == 0; }
};

// The one message that ends a run with failures: how many, then the first ones, each
// with its path and the system's reason, then how many more there were (CR LF lines).
std::string FailuresMessage(const RunFailures& failures);

// What the run needs of the window. The run never calls into the window otherwise.
class IRunHost {
  public:
    virtual ~IRunHost() = default;

    // The check list: the run reads entries and ticks and changes neither.
    virtual std::size_t EntryCount() const = 0;
    virtual bool EntryChecked(std::size_t i) const = 0;
    // The entry's path below the source root in native form: the entry text without its
    // mark, but with the name's own bytes, whatever the list shows for them.
    virtual NStringView EntryRelPath(std::size_t i) const = 0;

    // The mode: 0 copy, 1 delete.
    virtual int ModeIndex() const = 0;
    virtual void SetModeIndex(int index) = 0;
    virtual void EnableCommand(RunCommand command, bool on) = 0;
    // The text of the result counter.
    virtual void ShowCount(const std::string& text) = 0;
    // A modal message with an OK button (UTF-8).
    virtual void ShowMessage(const std::string& text) = 0;
    // A modal warning with Yes and No; true only for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    // Lets all waiting window messages be handled.
    virtual void ProcessMessages() = 0;
    // The same while the run waits for the disk to take what it wrote: End is seen only
    // when the wait is over.
    virtual void ProcessMessagesWhileWaiting() { ProcessMessages(); }
    // A new progress window owned by the main window, started with a caption and a clip;
    // and its release.
    virtual void ProgressStart(const std::string& caption, RunClip clip) = 0;
    virtual void ProgressRelease() = 0;
    // True while a run goes on: the window keeps every command that could change the
    // list, the two folders, the mode or the progress window under it from being used.
    // Controls enabled or disabled meanwhile take that state when the run ends.
    virtual void SetRunning(bool running) = 0;

    // Each failure as it happens (a console prints it).
    virtual void FailureMet(const FileFailure&) {}
    // Each ticked entry the run has gone through (copied, deleted, or failed; not one
    // found equal): its size in bytes when the run looked at it, and its failure if it
    // failed. A run record writes it.
    virtual void EntryDone(std::size_t /*i*/, std::uint64_t /*size*/, const FileFailure*) {}
    // A failure met after the entries it concerns were done: a batch of copies that could
    // not be put in place, or the final flush. FailureMet has been told of it as well.
    virtual void PlacingFailed(const FileFailure&) {}
    // At the end of a run that had failures: by default one message listing them.
    virtual void ReportFailures(const RunFailures& failures) {
        ShowMessage(FailuresMessage(failures));
    }
};

inline constexpr const char* kMsgNoCopySelected = "コピーするファイルが選択されていません！！";
inline constexpr const char* kMsgNoDeleteSelected = "削除するファイルが選択されていません！！";
inline constexpr const char* kMsgDeleteConfirm = "選択したファイルを削除しますか？？";
inline constexpr const char* kCaptionCopy = "Ｃｏｐｙ処理中";
inline constexpr const char* kCaptionDelete = "Ｄｅｌｅｔｅ処理中";
inline constexpr const char* kMsgCopySourceMissing = "コピー元ファイル情報の取得に失敗しました！！";
inline constexpr const char* kMsgDeleteSourceMissing = "削除ファイル情報の取得に失敗しました";

enum class RunOutcome {
    Refused,        // nothing ticked, or the deletion not confirmed: nothing changed
    Finished,       // every ticked entry gone through, the closing steps done
    SourceMissing,  // stopped at a ticked file that no longer exists
    Stopped,        // stopped by End
};

struct RunResult {
    RunOutcome Outcome = RunOutcome::Refused;
    int Count = 0;  // files processed: copies and deletions attempted, failed ones included
    RunFailures Failures;
};

class CopyRun {
  public:
    CopyRun(IRunHost& host, const StoredSettings& folders, const bool& endRequested,
            const IStampClock& clock = SystemStampClock());

    // Execute: every step of the run, in the mode the host shows.
    RunResult Run();

    // How long a stretch of entries that are passed over, or of the clean-up of an
    // earlier run's leftovers, may run before messages are let through (and End looked at).
    void SetPumpInterval(std::chrono::milliseconds ms) { pumpInterval_ = ms; }

    // How many copies are staged at once, each on a thread of its own, ahead of the point
    // the run has reached (0: one at a time on the run's thread). The results are taken,
    // counted and reported in list order all the same. Where copies cannot be staged
    // ahead (SafeCopy::StagesAhead) the run stages one at a time whatever is set.
    void SetStageWorkers(std::size_t n) { stageWorkers_ = n; }
    static constexpr std::size_t kDefaultStageWorkers = 16;

  private:
    enum class Step { Next, SourceMissing, Stopped };
    struct PlannedCopy;
    class CopyAhead;
    bool AnyTicked() const;
    Step CleanDestination();
    Step CopyAll(RunResult& r, SafeCopy& copier, DestinationFolders& folders);
    Step FinishCopy(PlannedCopy& p, RunResult& r, SafeCopy& copier, StageScratch& scratch,
                    bool othersLetGo);
    bool BetweenSlices();
    void LandCommit(SafeCopy& copier, RunResult& r);
    void WhilePumping(const std::function<std::vector<FileFailure>()>& work, RunResult& r);
    Step DeleteEntry(std::size_t i, RunResult& r);
    Step Processed(RunResult& r);
    Step PassedOver();
    void Failed(RunResult& r, FileFailure f);
    void FailedPlacing(RunResult& r, FileFailure f);

    IRunHost& host_;
    const StoredSettings& folders_;
    const bool& endRequested_;
    const IStampClock& clock_;
    std::chrono::milliseconds pumpInterval_{50};
    std::size_t stageWorkers_ = kDefaultStageWorkers;
    std::chrono::steady_clock::time_point lastPump_;
};

}  // namespace kes
