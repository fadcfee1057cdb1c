#include "CopyRun.h"

#include <deque>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "DataBudget.h"
#include "DestinationFolders.h"
#include "FileSystem.h"
#include "StagePool.h"

namespace kes {

namespace {

// How often the window's messages are let through while the run waits for the disk.
constexpr std::chrono::milliseconds kWaitPump{20};

// Copies staged ahead of the run's point, per worker: enough that a worker never waits
// for the run to take a result, few enough that End drops little finished work.
constexpr std::size_t kAheadPerWorker = 4;
// How far ahead the run looks for ticked entries, so a long stretch of entries passed
// over is gone through at the run's pace.
constexpr std::size_t kLookAhead = 4096;
// The data copied at once by the workers. A file of this size or more is copied alone,
// as one stream: large files gain nothing from sharing the disk, small ones do.
constexpr std::uint64_t kDataInFlight = kCopySlice;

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

    SafeCopy copier(folders_.Destination);
    DestinationFolders made(folders_.Source, folders_.Destination);
    Step step = Step::Next;
    if (del) {
        for (std::size_t i = 0; step == Step::Next && i < host_.EntryCount(); ++i)
            step = host_.EntryChecked(i) ? DeleteEntry(i, r) : PassedOver();
    } else {
        step = CopyAll(r, copier, made);
    }
    // What was copied is put in place and made durable before the run reports any end;
    // then a folder made only for copies that failed is empty, and goes.
    if (!del) {
        LandCommit(copier, r);
        WhilePumping([&] { return copier.Flush(); }, r);
        made.TakeBackEmpty();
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

// One ticked entry of a copy run: planned on the run's thread (its folders made), staged
// by a worker, finished on the run's thread in list order.
struct CopyRun::PlannedCopy {
    std::size_t Index = 0;
    std::uint64_t Job = 0;
    NString Src, Dst;
    FileResult Folder;                 // without its folder the copy cannot be made
    std::vector<NString> MadeFolders;  // made for this copy, taken back if it is never reached
    bool Here = false;                 // staged on the run's thread as it was planned
    std::uint64_t Size = 0;            // the source's size when the worker looked
    // What the worker found.
    bool SourceMissing = false;
    bool Equal = false;
    SafeCopy::StageResult Staged;
    StagedCopy Copy;

    void Restart() {
        SourceMissing = false;
        Equal = false;
        Staged = {};
        Copy = StagedCopy();
    }
};

CopyRun::Step CopyRun::CopyAll(RunResult& r, SafeCopy& copier, DestinationFolders& folders) {
    Step step = CleanDestination();
    if (step != Step::Next) return step;
    const std::size_t workers = SafeCopy::StagesAhead() ? stageWorkers_ : 0;
    auto between = [this] { return !endRequested_ && BetweenSlices(); };
    StagePool pool(workers, between);
    std::vector<StageScratch> scratch(pool.Workers() + 1);  // the last for the run's thread
    DataBudget budget(kDataInFlight);
    IDataGate* gate = pool.Workers() > 0 ? &budget : nullptr;
    const std::size_t ahead = pool.Workers() > 0 ? pool.Workers() * kAheadPerWorker : 1;
    std::deque<std::unique_ptr<PlannedCopy>> planned;
    auto waitPump = [this] { host_.ProcessMessagesWhileWaiting(); };

    // A file that goes into the destination folder itself while that folder is missing is
    // staged right away: a folder made ahead for a later copy would make it appear.
    bool rootThere = false;
    auto submit = [&](PlannedCopy* job, bool here) {
        IDataGate* jobGate = here ? nullptr : gate;
        auto work = [this, job, &copier, &scratch, jobGate](std::size_t worker,
                                                            const KeepGoing& keepGoing) {
            FileStamp dstStamp;
            const FileInfo src = StatPath(job->Src);
            job->Size = src.Size;
            const FileStamp srcStamp = StampOf(src, clock_);
            if (srcStamp.Empty()) {
                job->SourceMissing = true;
                return;
            }
            GetFileStamp(job->Dst, dstStamp, clock_);
            if (srcStamp == dstStamp) {
                job->Equal = true;
                return;
            }
            if (!job->Folder) return;
            job->Staged = copier.StageApart(job->Src, job->Dst, scratch[worker], job->Copy,
                                            keepGoing, jobGate);
        };
        job->Job = pool.Submit(work, here);
    };
    auto plan = [&](std::size_t i) {
        auto p = std::make_unique<PlannedCopy>();
        p->Index = i;
        const NString rel(host_.EntryRelPath(i));
        p->Src = JoinPath(folders_.Source, rel);
        p->Dst = JoinPath(folders_.Destination, rel);
        bool here = false;
        if (rel.find(kSep) != NString::npos) {
            p->Folder = folders.Make(FolderPart(rel), &p->MadeFolders);
            rootThere = rootThere || static_cast<bool>(p->Folder);
        } else if (!rootThere) {
            rootThere = StatPath(folders_.Destination).Kind == FileKind::Folder;
            here = !rootThere;
        }
        p->Here = here;
        submit(p.get(), here);
        planned.push_back(std::move(p));
    };

    const std::size_t count = host_.EntryCount();
    std::size_t next = 0;  // the next entry to plan
    for (std::size_t i = 0; step == Step::Next && i < count; ++i) {
        for (; next < count && planned.size() < ahead && next < i + kLookAhead; ++next)
            if (host_.EntryChecked(next)) plan(next);
        if (!host_.EntryChecked(i)) {
            step = PassedOver();
            continue;
        }
        std::unique_ptr<PlannedCopy> p = std::move(planned.front());
        planned.pop_front();
        pool.WaitFor(p->Job, waitPump, kWaitPump);
        // A copy that ran out of descriptors or space may have lost them to the copies
        // staged ahead of it, which a run one copy at a time would not have made yet: they
        // are dropped, this one is made again, and they are staged anew after it.
        const bool rewind =
            (p->Staged.OutOfDescriptors || p->Staged.OutOfSpace) && !planned.empty();
        if (rewind) {
            pool.Cancel();
            pool.WaitAll(waitPump, kWaitPump);
            for (auto& q : planned)
                if (!q->Here) q->Restart();
        }
        step = FinishCopy(*p, r, copier, scratch.back(), rewind);
        if (rewind) {
            pool.Resume();
            // One staged right away keeps what it found then.
            for (auto& q : planned) {
                if (q->Here)
                    q->Job = pool.Submit([](std::size_t, const KeepGoing&) {}, true);
                else
                    submit(q.get(), false);
            }
        }
    }
    // Stopped before their turn: staged copies are dropped with their temporary files,
    // and the folders made for them alone go as well.
    pool.Cancel();
    pool.WaitAll(waitPump, kWaitPump);
    for (auto it = planned.rbegin(); it != planned.rend(); ++it) {
        (*it)->Copy = StagedCopy();
        folders.TakeBack((*it)->MadeFolders);
    }
    return step;
}

CopyRun::Step CopyRun::FinishCopy(PlannedCopy& p, RunResult& r, SafeCopy& copier,
                                  StageScratch& scratch, bool othersLetGo) {
    FileResult failure;  // this entry's own, for the host's record
    if (!p.Folder) {
        failure = p.Folder;
        Failed(r, p.Folder.Failure());
    }
    if (p.SourceMissing) return Step::SourceMissing;
    if (p.Equal) return PassedOver();
    if (p.Folder) {
        // Each staged copy holds a descriptor until its batch is put in place: when they
        // run out, the batch so far is put in place first and the copy made once more.
        const bool batchHolds = copier.Pending() > 0 || !copier.CommitDone({});
        if (p.Staged.OutOfDescriptors && batchHolds) {
            LandCommit(copier, r);
            for (FileFailure& f : copier.Commit()) FailedPlacing(r, std::move(f));
        }
        if ((p.Staged.OutOfDescriptors && (batchHolds || othersLetGo)) ||
            (p.Staged.OutOfSpace && othersLetGo))
            p.Staged = copier.StageApart(p.Src, p.Dst, scratch, p.Copy,
                                         [this] { return BetweenSlices(); });
        // End in the middle of a file: that copy is dropped, its destination kept.
        if (p.Staged.Stopped) return Step::Stopped;
        if (!p.Staged.Result) {
            failure = p.Staged.Result;
            Failed(r, p.Staged.Result.Failure());
        } else {
            copier.Keep(std::move(p.Copy));
        }
    }
    host_.EntryDone(p.Index, p.Size, failure ? nullptr : &failure.Failure());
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
    for (FileFailure& f : copier.Collect()) FailedPlacing(r, std::move(f));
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
    for (FileFailure& f : failures) FailedPlacing(r, std::move(f));
}

CopyRun::Step CopyRun::DeleteEntry(std::size_t i, RunResult& r) {
    const NString path = JoinPath(folders_.Source, host_.EntryRelPath(i));
    const FileInfo info = StatPath(path);
    if (StampOf(info, clock_).Empty()) return Step::SourceMissing;
    const FileResult failure = DeleteListedFile(path);
    if (!failure) Failed(r, failure.Failure());
    host_.EntryDone(i, info.Size, failure ? nullptr : &failure.Failure());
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

void CopyRun::FailedPlacing(RunResult& r, FileFailure f) {
    host_.PlacingFailed(f);
    Failed(r, std::move(f));
}

void CopyRun::Failed(RunResult& r, FileFailure f) {
    host_.FailureMet(f);
    r.Failures.Add(std::move(f));
}

}  // namespace kes
