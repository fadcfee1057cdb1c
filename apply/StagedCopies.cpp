#include "StagedCopies.h"

#include <exception>
#include <new>
#include <utility>

#include "DestinationFolders.h"
#include "FileSystem.h"

namespace kes {

namespace {

// Copies staged ahead of the run's point, per worker: enough that a worker never waits
// for the run to take a result, few enough that End drops little finished work.
constexpr std::size_t kAheadPerWorker = 4;
// The data copied at once by the workers. A file of this size or more is copied alone,
// as one stream: large files gain nothing from sharing the disk, small ones do.
constexpr std::uint64_t kDataInFlight = kCopySlice;

}  // namespace

// One ticked entry of a copy run: planned on the run's thread (its folders made), staged
// by a worker, finished on the run's thread in list order.
struct StagedCopies::PlannedCopy {
    std::size_t Entry = 0;
    std::uint64_t Job = 0;
    NString Rel, Src, Dst;
    std::shared_ptr<const kes::Folder> DestinationRoot;
    FileResult Folder;                 // without its folder the copy cannot be made
    std::vector<NString> MadeFolders;  // made for this copy, taken back if it is never reached
    bool Here = false;                 // staged on the run's thread as it was planned
    // Its name reaches the destination file of a name before it: never copied.
    bool Folds = false;
    Placing How = Placing::Replace;
    std::uint64_t Size = 0;  // the source's size when the worker looked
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

StagedCopies::StagedCopies(CopyRun& run, SafeCopy& copier, DestinationFolders& folders,
                           std::size_t workers)
    : run_(run), copier_(copier), folders_(folders), budget_(kDataInFlight), pool_(workers, [&run] {
          return run.KeepGoing(RunCheck::Slice);
      }) {
    scratch_.resize(pool_.Workers() + 1);
    sourceRoot_ = Folder::Open(run.request_.Folders.Source, FolderUse::Stat);
    ahead_ = pool_.Workers() > 0 ? pool_.Workers() * kAheadPerWorker : 1;
}

StagedCopies::~StagedCopies() {
    pool_.Cancel();
    pool_.WaitAll();
    for (auto it = planned_.rbegin(); it != planned_.rend(); ++it) {
        (*it)->Copy = StagedCopy();
        folders_.TakeBack((*it)->MadeFolders);
    }
}

void StagedCopies::Stage(PlannedCopy& job, std::size_t worker, const KeepGoing& keepGoing,
                         IDataGate* gate) {
    // Only a source that is not there stops the run; a stamp that cannot be taken for
    // any other reason is this file's failure.
    std::string why;
    const FileInfo src = sourceRoot_.StatBelow(job.Rel, why);
    job.Size = src.Size;
    if (!why.empty()) {
        job.Staged.Result = FileFailure{job.Src, why};
        return;
    }
    const FileStamp srcStamp = StampOf(src, run_.clock_);
    if (srcStamp.Empty()) {
        job.SourceMissing = true;
        return;
    }
    if (job.Folds) return;
    FileStamp dstStamp;
    if (job.DestinationRoot) {
        const FileInfo dst = job.DestinationRoot->StatBelow(job.Rel, why);
        if (!why.empty()) {
            job.Staged.Result = FileFailure{job.Dst, why};
            return;
        }
        dstStamp = StampOf(dst, run_.clock_);
    }
    if (srcStamp == dstStamp) {
        job.Equal = true;
        return;
    }
    if (!job.Folder) return;
    job.Staged =
        copier_.StageApart(job.Src, job.Dst, scratch_[worker], job.Copy, keepGoing, gate, job.How);
}

void StagedCopies::Submit(PlannedCopy& job, bool here) {
    IDataGate* gate = here || pool_.Workers() == 0 ? nullptr : &budget_;
    job.Job = pool_.Submit(
        [this, &job, gate](std::size_t worker, const KeepGoing& keepGoing) {
            // What a stage throws (memory, a thread) is that copy's failure alone.
            try {
                Stage(job, worker, keepGoing, gate);
            } catch (const std::exception& e) {
                job.Restart();
                job.Staged.Result = FileFailure{job.Src, e.what()};
            }
        },
        here);
}

void StagedCopies::Plan(std::size_t entry) {
    auto p = std::make_unique<PlannedCopy>();
    p->Entry = entry;
    const FolderPair& folders = run_.request_.Folders;
    const NString rel(run_.request_.RelPath(entry));
    p->Src = JoinPath(folders.Source, rel);
    p->Dst = JoinPath(folders.Destination, rel);
    const EntryList& entries = *run_.request_.Entries;
    p->Folds = entries.FoldsOntoEarlier(entry);
    p->How = entries.Mark(entry) == EntryMark::New ? Placing::NewOnly : Placing::Replace;
    p->Rel = rel;
    bool here = false;
    if (rel.find(kSep) != NString::npos) {
        p->Folder = folders_.Make(FolderPart(rel), &p->MadeFolders);
        rootThere_ = rootThere_ || static_cast<bool>(p->Folder);
    } else if (!rootThere_) {
        rootThere_ = StatPath(folders.Destination).Kind == FileKind::Folder;
        here = !rootThere_;
    }
    p->Here = here;
    if (!destinationRoot_ || !destinationRoot_->IsOpen())
        destinationRoot_ =
            std::make_shared<const Folder>(Folder::Open(folders.Destination, FolderUse::Stat));
    p->DestinationRoot = destinationRoot_;
    planned_.push_back(std::move(p));
    Submit(*planned_.back(), here);
}

// A copy that ran out of descriptors or space may have lost them to the copies staged
// ahead of it, which a run one copy at a time would not have made yet: they are dropped,
// the folders the workers hold open let go, that one is made again, and they are staged
// anew after it.
void StagedCopies::DropAhead() {
    pool_.Cancel();
    pool_.WaitAll();
    for (auto& q : planned_)
        if (!q->Here) q->Restart();
    for (StageScratch& s : scratch_) s.LetGo();
}

void StagedCopies::RestageAhead() {
    pool_.Resume();
    // One staged right away keeps what it found then.
    for (auto& q : planned_) {
        if (q->Here)
            q->Job = pool_.Submit([](std::size_t, const KeepGoing&) {}, true);
        else
            Submit(*q, false);
    }
}

CopyRun::Step StagedCopies::CopyAll(RunResult& r) {
    const std::vector<std::size_t>& ticked = run_.request_.Ticked;
    std::size_t next = 0;  // the next ticked entry to plan
    CopyRun::Step step = CopyRun::Step::Next;
    for (std::size_t k = 0; step == CopyRun::Step::Next && k < ticked.size(); ++k) {
        if (!run_.KeepGoing(RunCheck::Passing)) return CopyRun::Step::Stopped;
        for (; next < ticked.size() && planned_.size() < ahead_; ++next) Plan(ticked[next]);
        pool_.WaitFor(planned_.front()->Job);
        std::unique_ptr<PlannedCopy> p = std::move(planned_.front());
        planned_.pop_front();
        const bool rewind =
            (p->Staged.OutOfDescriptors || p->Staged.OutOfSpace) && !planned_.empty();
        if (rewind) DropAhead();
        step = Finish(*p, r, rewind);
        if (rewind) RestageAhead();
    }
    return step;
}

// A failure is told once every copy before it in the list is put in place or has failed,
// so that failures come in list order though copies land by batches: the copies staged
// before it are put in place first, and it is told at once, as one copy at a time would.
void StagedCopies::Fail(PlannedCopy& p, RunResult& r, FileFailure f) {
    if (copier_.FirstUnplaced() < p.Entry) run_.PlaceStaged(copier_, r);
    run_.Hold(p.Entry, std::move(f), false);
    run_.Release(r, copier_.FirstUnplaced());
}

CopyRun::Step StagedCopies::Finish(PlannedCopy& p, RunResult& r, bool othersLetGo) {
    FileResult failure;  // this entry's own, for the record
    if (p.Folds && !p.SourceMissing) {
        failure = FileFailure{p.Dst, kFoldedNameReason};
        Fail(p, r, failure.Failure());
        run_.progress_.EntryDone(p.Entry, p.Size, &failure.Failure());
        return run_.Processed(r);
    }
    if (!p.Folder) {
        failure = p.Folder;
        Fail(p, r, p.Folder.Failure());
    }
    if (p.SourceMissing) {
        r.MissingSource = p.Src;
        return CopyRun::Step::SourceMissing;
    }
    if (p.Equal) return CopyRun::Step::Next;
    if (p.Folder) {
        // Each staged copy holds a descriptor, and its temporary file the space of the old
        // file it replaces, until its batch is put in place: when either runs out, the
        // batch so far is put in place first and the copy made once more, as one copy at
        // a time would have found them.
        const bool batchHolds = copier_.Pending() > 0 || !copier_.CommitDone({});
        const bool ranOut = p.Staged.OutOfDescriptors || p.Staged.OutOfSpace;
        if (ranOut && batchHolds) run_.PlaceStaged(copier_, r);
        if (ranOut && (batchHolds || othersLetGo)) {
            scratch_.back().LetGo();
            p.Staged = copier_.StageApart(
                p.Src, p.Dst, scratch_.back(), p.Copy,
                [this] { return run_.KeepGoing(RunCheck::Slice); }, nullptr, p.How);
        }
        // End in the middle of a file: that copy is dropped, its destination kept.
        if (p.Staged.Stopped) return CopyRun::Step::Stopped;
        if (!p.Staged.Result) {
            failure = p.Staged.Result;
            Fail(p, r, p.Staged.Result.Failure());
        } else {
            copier_.Keep(std::move(p.Copy), p.Entry);
        }
    }
    run_.progress_.EntryDone(p.Entry, p.Size, failure ? nullptr : &failure.Failure());
    const CopyRun::Step step = run_.Processed(r);
    // The batch is put in place on a thread of its own while the next one is copied.
    if (step == CopyRun::Step::Next && copier_.BatchDue()) {
        run_.LandCommit(copier_, r);
        copier_.StartCommit();
    }
    return step;
}

}  // namespace kes
