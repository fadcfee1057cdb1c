#include "CopyRun.h"

#include <future>
#include <system_error>
#include <utility>

#include "FileSystem.h"

namespace kes {

namespace {

// How often the window's messages are let through while the run waits for the disk.
constexpr std::chrono::milliseconds kWaitPump{20};

// Keeps the window's commands locked from the start of a run to its end, whichever
// way it ends.
class RunningScope {
  public:
    explicit RunningScope(IRunHost& host) : host_(host) { host_.SetRunning(true); }
    ~RunningScope() { End(); }
    RunningScope(const RunningScope&) = delete;
    RunningScope& operator=(const RunningScope&) = delete;
    void End() {
        if (on_) host_.SetRunning(false);
        on_ = false;
    }

  private:
    IRunHost& host_;
    bool on_ = true;
};

}  // namespace

void RunFailures::Add(FileFailure f) {
    ++Total;
    if (First.size() < kShown) First.push_back(std::move(f));
}

std::string FailuresMessage(const RunFailures& failures) {
    std::string text =
        "処理できなかったファイルが " + std::to_string(failures.Total) + " 件あります！！\r\n";
    for (const FileFailure& f : failures.First) {
        text += "\r\n";
        text += DisplayText(f.Path);
        text += "\r\n　";
        text += f.Reason;
    }
    if (failures.Total > failures.First.size())
        text += "\r\n\r\nほか " + std::to_string(failures.Total - failures.First.size()) + " 件";
    return text;
}

CopyRun::CopyRun(IRunHost& host, const StoredSettings& folders, const bool& endRequested,
                 const IStampClock& clock)
    : host_(host), folders_(folders), endRequested_(endRequested), clock_(clock) {}

bool CopyRun::AnyTicked() const {
    for (std::size_t i = 0; i < host_.EntryCount(); ++i)
        if (host_.EntryChecked(i)) return true;
    return false;
}

RunResult CopyRun::Run() {
    const bool del = host_.ModeIndex() == 1;
    RunResult r;
    if (!AnyTicked()) {
        host_.ShowMessage(del ? kMsgNoDeleteSelected : kMsgNoCopySelected);
        return r;
    }
    if (del && !host_.Confirm(kMsgDeleteConfirm)) return r;

    RunningScope running(host_);
    host_.ProgressStart(del ? kCaptionDelete : kCaptionCopy,
                        del ? RunClip::DeleteFile : RunClip::CopyFiles);
    lastPump_ = std::chrono::steady_clock::now();

    SafeCopy copier;
    Step step = del ? Step::Next : CleanDestination();
    for (std::size_t i = 0; step == Step::Next && i < host_.EntryCount(); ++i) {
        if (!host_.EntryChecked(i))
            step = PassedOver();
        else
            step = del ? DeleteEntry(i, r) : CopyEntry(i, r, copier);
    }
    // What was copied is put in place and made durable before the run reports any end.
    if (!del) {
        LandCommit(copier, r);
        WhilePumping([&] { return copier.Flush(); }, r);
    }

    switch (step) {
        case Step::Stopped:
            // End closes the window; the program ends without the closing steps.
            r.Outcome = RunOutcome::Stopped;
            return r;
        case Step::SourceMissing:
            r.Outcome = RunOutcome::SourceMissing;
            host_.ProgressRelease();
            host_.ShowMessage(del ? kMsgDeleteSourceMissing : kMsgCopySourceMissing);
            break;
        case Step::Next:
            r.Outcome = RunOutcome::Finished;
            host_.ProgressRelease();
            host_.EnableCommand(RunCommand::PresetChoice, false);
            host_.EnableCommand(RunCommand::Select, false);
            host_.EnableCommand(RunCommand::Execute, false);
            host_.SetModeIndex(0);
            break;
    }
    running.End();
    if (!r.Failures.Empty()) host_.ReportFailures(r.Failures);
    return r;
}

CopyRun::Step CopyRun::CopyEntry(std::size_t i, RunResult& r, SafeCopy& copier) {
    const NString rel(host_.EntryRelPath(i));
    const NString dst = JoinPath(folders_.Destination, rel);
    bool folderMissing = false;
    if (rel.find(kSep) != NString::npos) {
        const NString folder = FolderPart(dst);
        if (StatPath(folder).Kind != FileKind::Folder) {
            if (FileResult f = MakeFolders(folder)) {
                Failed(r, std::move(*f));
                folderMissing = true;
            }
        }
    }
    const NString src = JoinPath(folders_.Source, rel);
    FileStamp srcStamp, dstStamp;
    if (!GetFileStamp(src, srcStamp, clock_)) return Step::SourceMissing;
    GetFileStamp(dst, dstStamp, clock_);
    if (srcStamp == dstStamp) return PassedOver();
    // Without its folder the copy cannot be made; the folder's failure stands for it.
    if (!folderMissing) {
        SafeCopy::StageResult staged = copier.Stage(src, dst, [this] { return BetweenSlices(); });
        // End in the middle of a file: that copy is dropped, its destination kept.
        if (staged.Stopped) return Step::Stopped;
        if (staged.Failure) Failed(r, std::move(*staged.Failure));
    }
    const Step step = Processed(r);
    // The batch is put in place on a thread of its own while the next one is copied.
    if (step == Step::Next && copier.BatchDue()) {
        LandCommit(copier, r);
        copier.StartCommit();
    }
    return step;
}

CopyRun::Step CopyRun::CleanDestination() {
    bool stopped = false;
    RemoveCopyLeftovers(folders_.Destination,
                        [&] { return !(stopped = PassedOver() == Step::Stopped); });
    return stopped ? Step::Stopped : Step::Next;
}

bool CopyRun::BetweenSlices() {
    host_.ProcessMessages();
    lastPump_ = std::chrono::steady_clock::now();
    return !endRequested_;
}

void CopyRun::LandCommit(SafeCopy& copier, RunResult& r) {
    while (!copier.CommitDone(kWaitPump)) host_.ProcessMessagesWhileWaiting();
    for (FileFailure& f : copier.Collect()) Failed(r, std::move(f));
}

void CopyRun::WhilePumping(const std::function<std::vector<FileFailure>()>& work, RunResult& r) {
    // The flush may take minutes on a slow disk: it runs on a thread of its own while
    // the window's messages go on being handled here.
    std::vector<FileFailure> failures;
    try {
        auto done = std::async(std::launch::async, work);
        while (done.wait_for(kWaitPump) != std::future_status::ready)
            host_.ProcessMessagesWhileWaiting();
        failures = done.get();
    } catch (const std::system_error&) {
        failures = work();  // no thread to be had: wait without the window
    }
    for (FileFailure& f : failures) Failed(r, std::move(f));
}

CopyRun::Step CopyRun::DeleteEntry(std::size_t i, RunResult& r) {
    const NString path = JoinPath(folders_.Source, host_.EntryRelPath(i));
    FileStamp stamp;
    if (!GetFileStamp(path, stamp, clock_)) return Step::SourceMissing;
    if (FileResult f = DeleteListedFile(path)) Failed(r, std::move(*f));
    return Processed(r);
}

CopyRun::Step CopyRun::Processed(RunResult& r) {
    ++r.Count;
    host_.ShowCount(std::to_string(r.Count));
    host_.ProcessMessages();
    lastPump_ = std::chrono::steady_clock::now();
    return endRequested_ ? Step::Stopped : Step::Next;
}

CopyRun::Step CopyRun::PassedOver() {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPump_ < pumpInterval_) return Step::Next;
    host_.ProcessMessages();
    lastPump_ = std::chrono::steady_clock::now();
    return endRequested_ ? Step::Stopped : Step::Next;
}

void CopyRun::Failed(RunResult& r, FileFailure f) {
    host_.FailureMet(f);
    r.Failures.Add(std::move(f));
}

}  // namespace kes
