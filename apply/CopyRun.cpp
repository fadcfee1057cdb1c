/*
 * Turns the ticked entries of a list into a request and carries it out, gathering count, failures
 * and outcome in a RunResult. A delete handles one entry after another; a copy goes through
 * StagedCopies and SafeCopy, and is then put in place and flushed. Copy failures wait in held_
 * under their entry number until no earlier entry is still unplaced, so they are reported in list
 * order. Stop requests are noticed in KeepGoing, between entries.
 */
#include "CopyRun.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "DestinationFolders.h"
#include "FileSystem.h"
#include "StagedCopies.h"

namespace kes {

// Ticked holds ascending indexes into the shared entries: ticks on rows 0, 2 and 5 give 0, 2, 5.
RunRequest TickedRequest(RunMode mode, FolderPair folders, const TickedList& list) {
    RunRequest request;
    request.Mode = mode;
    request.Folders = std::move(folders);
    request.Entries = list.Shared();
    for (std::size_t i = 0; i < list.Count(); ++i)
        if (list.Checked(i)) request.Ticked.push_back(i);
    return request;
}

std::string FailuresMessage(const RunFailures& failures) {
    std::string text =
        "処理できなかったファイルが " + std::to_string(failures.Total) + " 件あります！！\n";
    for (const FileFailure& f : failures.First) {
        text += "\n";
        text += DisplayText(f.Path);
        text += "\n　";
        text += f.Reason;
    }
    // First may hold fewer failures than Total counts: with 10 kept out of 25, the last line
    // speaks of the other 15.
    if (failures.Total > failures.First.size())
        text += "\n\nほか " + std::to_string(failures.Total - failures.First.size()) + " 件";
    return text;
}

CopyRun::CopyRun(const RunRequest& request, IRunProgress& progress, std::stop_token stop,
                 const IStampClock& clock)
    : request_(request), progress_(progress), stop_(std::move(stop)), clock_(clock) {}

RunResult CopyRun::Run() {
    RunResult r;
    // With nothing ticked, the default result returns before a hook is called or a folder touched.
    if (request_.Ticked.empty()) return r;
    const bool del = request_.Mode == RunMode::Delete;
    Step step = Step::Next;
    if (del) {
        const Folder source = Folder::Open(request_.Folders.Source, FolderUse::Stat);
        for (std::size_t k = 0; step == Step::Next && k < request_.Ticked.size(); ++k)
            step = KeepGoing(RunCheck::Passing) ? DeleteEntry(request_.Ticked[k], source, r)
                                                : Step::Stopped;
    } else {
        SafeCopy copier(request_.Folders.Destination, request_.Folders.Source);
        DestinationFolders made(request_.Folders.Source, request_.Folders.Destination);
        step = CopyAll(r, copier, made);
        // What was copied is put in place and made durable before the run reports any
        // end; then a folder made only for copies that failed is empty, and goes.
        PlaceStaged(copier, r);
        // After the last commit nothing is left to wait for, so the highest bound lets every held
        // failure out, ahead of those from the flush.
        Release(r, std::numeric_limits<std::uint64_t>::max());
        for (FileFailure& f : copier.Flush()) FailedPlacing(r, std::move(f));
        made.TakeBackEmpty();
    }
    switch (step) {
        case Step::Stopped:
            r.Outcome = RunOutcome::Stopped;
            break;
        case Step::SourceMissing:
            r.Outcome = RunOutcome::SourceMissing;
            break;
        case Step::Next:
            r.Outcome = RunOutcome::Finished;
            break;
    }
    return r;
}

CopyRun::Step CopyRun::CopyAll(RunResult& r, SafeCopy& copier, DestinationFolders& folders) {
    // No more workers than entries, and none where copies cannot be staged ahead.
    const std::size_t workers =
        SafeCopy::StagesAhead() ? std::min(stageWorkers_, request_.Ticked.size()) : 0;
    StagedCopies copies(*this, copier, folders, workers);
    return copies.CopyAll(r);
}

// The hook runs first, so a stop requested inside it takes effect at this same check.
bool CopyRun::KeepGoing(RunCheck where) const {
    if (hook_) hook_(where);
    return !stop_.stop_requested();
}

void CopyRun::LandCommit(SafeCopy& copier, RunResult& r) {
    for (PlacingFailure& f : copier.Collect()) Hold(f.Tag, std::move(f.Failure), true);
    Release(r, copier.FirstUnplaced());
}

void CopyRun::PlaceStaged(SafeCopy& copier, RunResult& r) {
    LandCommit(copier, r);
    for (PlacingFailure& f : copier.Commit()) Hold(f.Tag, std::move(f.Failure), true);
    Release(r, copier.FirstUnplaced());
}

void CopyRun::Hold(std::size_t entry, FileFailure f, bool placing) {
    held_.emplace(entry, std::pair(std::move(f), placing));
}

// Lets out held failures numbered below the bound, lowest first: with 3, 7 and 9 held and a bound
// of 8, 3 and 7 go and 9 stays.
void CopyRun::Release(RunResult& r, std::uint64_t before) {
    while (!held_.empty() && held_.begin()->first < before) {
        // Moved out first, because the erase destroys the element.
        auto [f, placing] = std::move(held_.begin()->second);
        held_.erase(held_.begin());
        if (placing)
            FailedPlacing(r, std::move(f));
        else
            Failed(r, std::move(f));
    }
}

// The file is reached below the source folder at any depth; only a file that is not
// there stops the run, a stamp that cannot be taken for any other reason is its failure.
CopyRun::Step CopyRun::DeleteEntry(std::size_t i, const Folder& source, RunResult& r) {
    const NStringView rel = request_.RelPath(i);
    const NString path = JoinPath(request_.Folders.Source, rel);
    std::string why;
    const FileInfo info = source.StatBelow(rel, why);
    FileResult failure;
    if (!why.empty()) {
        // A reason in why means the stamp could not be taken; an empty stamp without a reason
        // means the file is not there.
        failure = FileFailure{path, why};
    } else if (StampOf(info, clock_).Empty()) {
        // Returns before EntryDone and Processed, so the missing file is neither recorded nor
        // counted.
        r.MissingSource = path;
        return Step::SourceMissing;
    } else {
        failure = DeleteListedFile(request_.Folders.Source, rel);
    }
    // A failed delete is noted but still counts as processed, and the run goes on.
    if (!failure) Failed(r, failure.Failure());
    progress_.EntryDone(i, info.Size, failure ? nullptr : &failure.Failure());
    return Processed(r);
}

// Counts before looking for a stop, so the entry just finished is included when the run ends here.
CopyRun::Step CopyRun::Processed(RunResult& r) {
    ++r.Count;
    progress_.Processed(r.Count);
    return KeepGoing(RunCheck::Processed) ? Step::Next : Step::Stopped;
}

void CopyRun::FailedPlacing(RunResult& r, FileFailure f) {
    progress_.PlacingFailed(f);
    Failed(r, std::move(f));
}

void CopyRun::Failed(RunResult& r, FileFailure f) {
    // The progress sees the failure before it is moved into the result.
    progress_.FailureMet(f);
    r.Failures.Add(std::move(f));
}

}  // namespace kes
