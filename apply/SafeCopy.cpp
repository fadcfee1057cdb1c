// The parts of the run's file operations that are the same on every system.
#include "SafeCopy.h"

#include <cstdint>
#include <utility>

#include "SafeCopyParts.h"

namespace kes {

const char* const kFoldedNameReason =
    "コピー先で同じ名前になるファイルが先にあるため、コピーしませんでした";
const char* const kNameTakenReason =
    "検索の後にコピー先に同じ名前のファイルができたため、コピーしませんでした";

bool PathBelowRoot(NStringView root, NStringView path, NString& rel) {
    // "/x/" and "/x" are one root; "/" (or "C:\\") keeps its separator.
    std::size_t n = root.size();
    while (n > 1 && IsSeparator(root[n - 1]) && !(n >= 2 && root[n - 2] == ':')) --n;
    if (n == 0 || path.substr(0, n) != root.substr(0, n)) return false;
    std::size_t i = n;
    if (!IsSeparator(root[n - 1])) {
        if (i < path.size() && !IsSeparator(path[i])) return false;
    }
    while (i < path.size() && IsSeparator(path[i])) ++i;
    rel = NString(path.substr(i));
    return true;
}

FileResult SafeCopy::Copy(const NString& src, const NString& dst) {
    StageResult staged = Stage(src, dst);
    if (!staged.Result) return staged.Result;
    std::vector<PlacingFailure> failures = Commit();
    if (!failures.empty()) return std::move(failures.front().Failure);
    return {};
}

void SafeCopy::SetBatchLimits(const BatchLimits& limits) {
    BatchesOf(*s_).SetLimits(limits);
}

std::size_t SafeCopy::Pending() const {
    return BatchesOf(*s_).Pending();
}

bool SafeCopy::BatchDue() const {
    return BatchesOf(*s_).Due();
}

SafeCopy::StageResult SafeCopy::Stage(const NString& src, const NString& dst,
                                      const KeepGoing& keepGoing) {
    StagedCopy copy;
    StageScratch& scratch = ScratchOf(*s_);
    StageResult r = StageApart(src, dst, scratch, copy, keepGoing);
    // Each staged copy holds descriptors (handles), and its temporary file the space its
    // old file gives back only when it is replaced: when either runs out, the batch so far
    // is put in place first and the copy tried once more.
    if ((r.OutOfDescriptors || r.OutOfSpace) && BatchesOf(*s_).Busy()) {
        BatchesOf(*s_).PlaceNow();
        scratch.LetGo();
        r = StageApart(src, dst, scratch, copy, keepGoing);
    }
    if (r.Result && !r.Stopped) Keep(std::move(copy));
    return r;
}

void SafeCopy::StartCommit() {
    BatchesOf(*s_).Start();
}

bool SafeCopy::CommitDone(std::chrono::milliseconds wait) const {
    return BatchesOf(*s_).Done(wait);
}

std::uint64_t SafeCopy::FirstUnplaced() const {
    return BatchesOf(*s_).FirstUnplaced();
}

std::vector<PlacingFailure> SafeCopy::Collect() {
    return BatchesOf(*s_).Collect();
}

std::vector<PlacingFailure> SafeCopy::Commit() {
    return BatchesOf(*s_).Commit();
}

}  // namespace kes
