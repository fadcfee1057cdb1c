// The copy and delete run of Execute as a job: applies the entries of a request to the
// file system in its mode, reports through a small progress interface, and stops at a token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "EntryList.h"
#include "FileStamp.h"
#include "NativeString.h"
#include "SafeCopy.h"

namespace kes {

class DestinationFolders;
class Folder;

enum class RunMode { Copy, Delete };

// The two folders of a run: files come from Source; copies go to Destination.
struct FolderPair {
    NString Source;
    NString Destination;
};

// What a run works on, taken from the check list before the run starts: the entries it
// was made from (an entry list is never changed once filled) and the ticked ones, in
// list order. The run never reads the window's list.
struct RunRequest {
    RunMode Mode = RunMode::Copy;
    FolderPair Folders;
    std::shared_ptr<const EntryList> Entries;
    std::vector<std::size_t> Ticked;

    NStringView RelPath(std::size_t entry) const { return Entries->RelPath(entry); }
};

// The request for the entries ticked in list now.
RunRequest TickedRequest(RunMode mode, FolderPair folders, const TickedList& list);

// The failures of one run: the first ones kept for the message, all of them counted.
using RunFailures = FailureList;

// The one message that ends a run with failures: how many, then the first ones, each
// with its path and the system's reason, then how many more there were.
std::string FailuresMessage(const RunFailures& failures);

// What a run tells while it goes, all on the thread that runs it.
class IRunProgress {
  public:
    virtual ~IRunProgress() = default;
    // The files processed so far: copies and deletions attempted, failed ones included.
    virtual void Processed(int /*count*/) {}
    // Each failure as it happens.
    virtual void FailureMet(const FileFailure&) {}
    // Each ticked entry the run has gone through (copied, deleted, or failed; not one
    // found equal): its size in bytes when the run looked at it, and its failure if it
    // failed. A run record writes it.
    virtual void EntryDone(std::size_t /*entry*/, std::uint64_t /*size*/, const FileFailure*) {}
    // A failure met after the entries it concerns were done: a batch of copies that could
    // not be put in place, or the final flush. FailureMet has been told of it as well.
    virtual void PlacingFailed(const FileFailure&) {}
};

enum class RunOutcome {
    Refused,        // nothing ticked, or the deletion not confirmed: nothing changed
    Finished,       // every ticked entry gone through
    SourceMissing,  // stopped at a ticked file that no longer exists
    Stopped,        // stopped by End
};

struct RunResult {
    RunOutcome Outcome = RunOutcome::Refused;
    int Count = 0;  // files processed: copies and deletions attempted, failed ones included
    RunFailures Failures;
    NString MissingSource;  // the ticked file found gone, when that stopped the run
};

// Where a run asks its stop token; a test can act at each such point.
enum class RunCheck {
    Passing,    // on the run's thread, before an entry or a leftover of an earlier run
    Processed,  // on the run's thread, after an entry was processed and told
    Slice,      // on the thread copying a file, between two slices of it
};
using RunCheckHook = std::function<void(RunCheck)>;

class CopyRun {
  public:
    CopyRun(const RunRequest& request, IRunProgress& progress, std::stop_token stop,
            const IStampClock& clock = SystemStampClock());

    // Every step of the run, on the calling thread and the stage workers it starts. A
    // request with nothing ticked is refused at once.
    RunResult Run();

    // How many copies are staged at once, each on a thread of its own, ahead of the point
    // the run has reached (0: one at a time on the run's thread). The results are taken,
    // counted and reported in list order all the same. Where copies cannot be staged
    // ahead (SafeCopy::StagesAhead) the run stages one at a time whatever is set, and a
    // run never starts more workers than it has copies.
    void SetStageWorkers(std::size_t n) { stageWorkers_ = n; }
    // On a share each copy is a few round trips of waiting: 64 copies in flight keep a 1 ms
    // share busy (bench/README.md).
    static constexpr std::size_t kDefaultStageWorkers = 64;

    // Called at every check of the stop token, on the thread that checks (tests).
    void SetCheckHook(RunCheckHook hook) { hook_ = std::move(hook); }

  private:
    enum class Step { Next, SourceMissing, Stopped };
    friend class StagedCopies;
    Step CopyAll(RunResult& r, SafeCopy& copier, DestinationFolders& folders);
    void LandCommit(SafeCopy& copier, RunResult& r);
    void PlaceStaged(SafeCopy& copier, RunResult& r);
    Step DeleteEntry(std::size_t i, const Folder& source, RunResult& r);
    Step Processed(RunResult& r);
    bool KeepGoing(RunCheck where) const;
    void Failed(RunResult& r, FileFailure f);
    void FailedPlacing(RunResult& r, FileFailure f);
    void Hold(std::size_t entry, FileFailure f, bool placing);
    void Release(RunResult& r, std::uint64_t before);

    const RunRequest& request_;
    IRunProgress& progress_;
    std::stop_token stop_;
    const IStampClock& clock_;
    std::size_t stageWorkers_ = kDefaultStageWorkers;
    RunCheckHook hook_;
    // A copy's failures, held back by its entry while a copy before it is still to be put
    // in place, so that every failure is told in list order; true for a placing failure.
    std::multimap<std::size_t, std::pair<FileFailure, bool>> held_;
};

}  // namespace kes
