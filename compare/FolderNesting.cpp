// The nesting of the two folders, decided on their lines of identities.
#include "FolderNesting.h"

#include <algorithm>

namespace kes {

namespace {

bool Holds(const std::vector<FolderId>& ids, std::size_t from, const FolderId& id) {
    return std::find(ids.begin() + static_cast<std::ptrdiff_t>(std::min(from, ids.size())),
                     ids.end(), id) != ids.end();
}

}  // namespace

FolderNesting NestingOf(const NString& source, const NString& destination) {
    const FolderLine src = FolderLineOf(source);
    const FolderLine dst = FolderLineOf(destination);
    // A source that is not there has nothing to copy; the callers say so themselves.
    if (!src.Exists || src.Ids.empty() || dst.Ids.empty()) return FolderNesting::Apart;
    const FolderId& srcId = src.Ids.front();
    if (dst.Exists && dst.Ids.front() == srcId) return FolderNesting::Same;
    // A destination not there yet is made below the first folder of its line.
    if (Holds(dst.Ids, dst.Exists ? 1 : 0, srcId)) return FolderNesting::DestinationInSource;
    if (dst.Exists && Holds(src.Ids, 1, dst.Ids.front())) return FolderNesting::SourceInDestination;
    return FolderNesting::Apart;
}

const char* NestingMessage(FolderNesting nesting) {
    switch (nesting) {
        case FolderNesting::Same:
            return "コピー元とコピー先が同じフォルダーです！！";
        case FolderNesting::DestinationInSource:
            return "コピー先がコピー元のフォルダーの中にあります！！";
        case FolderNesting::SourceInDestination:
            return "コピー元がコピー先のフォルダーの中にあります！！";
        case FolderNesting::Apart:
            break;
    }
    return "";
}

}  // namespace kes
