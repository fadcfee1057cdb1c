// The parts of the run's file operations that are the same on every system.
#include "SafeCopy.h"

#include <cstdint>
#include <utility>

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

}  // namespace kes
