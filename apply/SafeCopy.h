// The file operations of the copy and delete run: copying a file so that a crash, a
// full disk or a power cut never leaves a torn destination, deleting one file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NativeString.h"
#include "Path.h"
#include "SystemError.h"
#include "TempName.h"

namespace kes {

// Deletes the file at path (a link is removed, not its target). Never removes a folder.
[[nodiscard]] FileResult DeleteListedFile(const NString& path);
// The same for rel below root, at any depth: the folders on the way are reached from the
// one above, links followed as the search followed them. The failure names the file.
[[nodiscard]] FileResult DeleteListedFile(const NString& root, NStringView rel);

// Asked between slices of a file: false stops the work at that point.
using KeepGoing = std::function<bool()>;

// A run's destination below its root. The root is taken as the user named it; below it
// every folder is reached from the one above with no link followed (on Windows no
// reparse point), so a link put into the tree after the search cannot lead a copy, a new
// folder or a removal out of it. `rel` is a path below the root, its names joined by the
// platform separator, "" for the root itself.
//
// Makes the missing folders of rel, the root among them (and, as the user's own choice,
// what is missing above the root). Each new folder is made open to no one but its maker
// and then given the mode of its source folder (sourceRoot joined with the same
// relative path) as far as the file system holds modes, with, when root runs, the
// source folder's owner; a refused mode leaves it private. The maker keeps the right to
// write and enter a folder it does not run as root in, or its copies could not go in.
// The failure names the folder that could not be made or entered. With `made`, the
// relative paths of the folders made, the deepest first.
[[nodiscard]] FileResult MakeFoldersBelow(const NString& destinationRoot, NStringView rel,
                                          const NString& sourceRoot,
                                          std::vector<NString>* made = nullptr);
// The path of `path` below `root` ("" for the root itself); false when it is neither.
bool PathBelowRoot(NStringView root, NStringView path, NString& rel);
// Removes the folder rel below the root when it is empty; true when it went.
bool RemoveEmptyFolderBelow(const NString& destinationRoot, NStringView rel);

// When a batch of staged copies is due to be put in place.
// Each flush costs the disk a round of its own, so a batch is as large as a power cut may
// cost: about a second of work, or 256 MiB. Each copy in a batch holds a descriptor.
struct BatchLimits {
    std::size_t Files = 2048;
    std::uint64_t Bytes = std::uint64_t{256} << 20;
    std::chrono::milliseconds Age{1000};  // since the first copy of the batch was staged
};

// How a copy takes its destination name.
enum class Placing : std::uint8_t {
    Replace,  // over what is there
    // Listed as new: where the name is taken when its turn comes, the copy is refused.
    // Two names that fold together in the destination (case, Unicode forms) are both new
    // on a first run; only the first of them reaches the file.
    NewOnly,
};

// The failure of a copy whose name reaches, in the destination, the file of a name
// before it in the list (the destination folds case or Unicode forms): only the first
// is copied there.
extern const char* const kFoldedNameReason;
// The failure of a copy listed as new whose name was taken in the destination since
// the search: what is there now was never compared, so it is not replaced.
extern const char* const kNameTakenReason;

// How much of a file one step of its copy moves before keepGoing is asked.
inline constexpr std::uint64_t kCopySlice = std::uint64_t{32} << 20;

// Lets stages that run at once share a bound on the data they copy: a stage enters with
// its file's size before it copies the data and leaves with it after.
class IDataGate {
  public:
    virtual ~IDataGate() = default;
    virtual void Enter(std::uint64_t bytes) = 0;
    virtual void Leave(std::uint64_t bytes) = 0;
};

// A copy that could not be put in place: the tag it was kept with, and why.
struct PlacingFailure {
    std::uint64_t Tag = 0;
    FileFailure Failure;
};

// A copy staged apart from the run's batch, under its temporary name; SafeCopy::Keep adds
// it to the batch. Dropped without that, its temporary file goes with it.
class StagedCopy {
  public:
    StagedCopy();
    ~StagedCopy();
    StagedCopy(StagedCopy&&) noexcept;
    StagedCopy& operator=(StagedCopy&&) noexcept;
    bool Empty() const;

    struct Data;

  private:
    friend class SafeCopy;
    std::unique_ptr<Data> d_;
};

// What one thread keeps from one stage to its next: its copy buffer and the folder of its
// last copy, held open, as most copies go into the folder of the one before.
class StageScratch {
  public:
    StageScratch();
    ~StageScratch();
    StageScratch(StageScratch&&) noexcept;
    StageScratch& operator=(StageScratch&&) noexcept;

    // Closes the folder held open, as a stage that is tried again after running out of
    // descriptors or space must not find them taken by what no copy needs.
    void LetGo();

    struct Data;

  private:
    friend class SafeCopy;
    std::unique_ptr<Data> d_;
};

// One run's copies. Each copy goes into a temporary file in the destination folder,
// takes the source's mode and last-write time, is checked against the source (a source
// that changed meanwhile is a failure), and only once its content is on stable storage
// is it renamed over the destination; so after a crash or a power cut the destination
// holds the old file with its old time or the new one with its new time, never a part.
// Holes of a sparse source stay holes. A file link at the destination name is replaced,
// not written through; a folder there, or a link to one, is refused. Other hard links
// of the old destination keep the old content. The first copy into a folder removes,
// before it makes its own temporary file there, the temporary files an earlier, killed
// run left in that folder: only regular files no running copy holds, and only in a
// folder on the destination root's own mount; no other folder is looked into.
//
// A copy below the destination root reaches its folder as MakeFoldersBelow does, never
// through a link. The source is opened without following a link that was not there
// when it was looked at just before. Run as root, a copy belongs to its source file's
// owner (or stays root's where the file system refuses), never to the owner of the
// file it replaces, so a copy of a file only root may read goes to no one else.
//
// Copies are staged, then put in place by batch: Stage copies one file to its temporary
// name (the stages of one batch do not depend on each other), Commit makes the batch
// durable (one flush on POSIX, each file's own just before its rename on Windows) and
// renames it, several renames at a time, Flush at the end makes the renames and new
// folders durable. Once the whole batch is on stable storage each of its files is old or
// new after a power cut whatever order its renames took; only copies whose names a
// destination folding case or Unicode forms could take for one another (same folder,
// names of one folded form) are renamed in the order staged.
class SafeCopy {
  public:
    // Without a root, each copy's own folder is taken as its root. A source below
    // sourceRoot is reached from it folder by folder, so a copy works at any depth.
    explicit SafeCopy(NString destinationRoot = {}, NString sourceRoot = {});
    ~SafeCopy();
    SafeCopy(const SafeCopy&) = delete;
    SafeCopy& operator=(const SafeCopy&) = delete;

    // Stage and Commit of one file: copies src (links followed) to dst, replacing what
    // is there, durable when it returns.
    [[nodiscard]] FileResult Copy(const NString& src, const NString& dst);

    struct StageResult {
        FileResult Result;     // a failed copy leaves nothing of it
        bool Stopped = false;  // keepGoing said stop: nothing of it is left
        // The failure came of too many open descriptors, or of a full disk: worth again
        // once other copies staged meanwhile have let theirs go and the staged copies are
        // put in place (each holds a descriptor, and its temporary file holds the space
        // the old file it replaces gives back only at its rename).
        bool OutOfDescriptors = false;
        bool OutOfSpace = false;
    };
    // Copies src into a temporary file beside dst and keeps it for the next Commit.
    [[nodiscard]] StageResult Stage(const NString& src, const NString& dst,
                                    const KeepGoing& keepGoing = {});

    // Whether copies may be staged ahead of their turn, on other threads, and dropped
    // unseen when the run stops before their turn: a staged copy keeps its temporary
    // file open (POSIX: locked; Windows: without delete sharing) until its rename, so
    // another run's clean-up leaves it alone.
    static bool StagesAhead();
    // Stage without touching the batch: several threads may stage at once, each with a
    // scratch of its own. The copy is handed out in `copy` for Keep; gate, when given,
    // bounds the data copied at once with the other stages. Where stages cannot run ahead
    // the copy is put in place here and `copy` stays empty.
    [[nodiscard]] StageResult StageApart(const NString& src, const NString& dst,
                                         StageScratch& scratch, StagedCopy& copy,
                                         const KeepGoing& keepGoing = {}, IDataGate* gate = nullptr,
                                         Placing placing = Placing::Replace);
    // Adds a copy staged apart to the batch, after every copy kept before it. The tag
    // names it in the failures of its batch; tags grow with each copy kept.
    void Keep(StagedCopy copy, std::uint64_t tag = 0);
    // The tag of the first copy kept that is not yet put in place (or found unable to
    // be), its batch staged or in flight; none: the largest tag there is.
    std::uint64_t FirstUnplaced() const;

    // Copies staged and not yet committed, and whether the batch is due.
    std::size_t Pending() const;
    bool BatchDue() const;
    void SetBatchLimits(const BatchLimits& limits);
    // Puts the staged copies in place: one flush for the batch, then a rename each.
    // Gives one failure per copy that could not be put in place (its destination kept),
    // with those of a batch put in place meanwhile, in the order the copies were kept.
    [[nodiscard]] std::vector<PlacingFailure> Commit();
    // The same on a thread of its own, while the next batch is staged: one batch at a
    // time is in flight (a batch still in flight is waited for first). CommitDone waits
    // up to the given time for it; Collect waits for it and gives its failures.
    void StartCommit();
    bool CommitDone(std::chrono::milliseconds wait) const;
    [[nodiscard]] std::vector<PlacingFailure> Collect();

    // Puts what is staged in place and makes everything put in place so far durable; a
    // run calls it once before it reports its end. POSIX: one syncfs per file system
    // written to. Windows, where a volume flush needs privileges, flushes each copy before
    // its rename and has nothing more to do. Gives one failure per flush that failed.
    [[nodiscard]] std::vector<FileFailure> Flush();

    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace kes
