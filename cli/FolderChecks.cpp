// The checks of the two folders that both commands make before they search.
#include "FolderChecks.h"

#include <string>

#include "Console.h"
#include "FileSystem.h"
#include "FolderNesting.h"
#include "Path.h"
#include "SafeCopy.h"

namespace kes::cli {

namespace {

constexpr int kRefused = 2;

int Refuse(const std::string& why) {
    WriteLine(stderr, "kestrune-cli: " + why);
    return kRefused;
}

// A source that is not there would end as an empty, successful run: most likely a
// mistyped folder or a disk that is not mounted.
int RefuseSource(const NString& from) {
    const FileInfo src = StatPath(from);
    if (src.Kind == FileKind::Folder) return 0;
    return Refuse("the source folder (FROM) " +
                  std::string(src.Kind == FileKind::None ? "does not exist" : "is not a folder") +
                  ": " + EscapeName(from));
}

// A copy into a destination that lies in its source copies the tree into itself, one
// level deeper on every run; one into the source's own folder copies nothing.
int RefuseNesting(const CommandLine& line) {
    switch (NestingOf(line.From, line.To)) {
        case FolderNesting::Apart:
            return 0;
        case FolderNesting::Same:
            return Refuse("the source (FROM) and the destination (TO) are the same folder: " +
                          EscapeName(line.From) + ", " + EscapeName(line.To));
        case FolderNesting::DestinationInSource:
            return Refuse("the destination folder (TO) lies inside the source folder (FROM): " +
                          EscapeName(line.To) + " in " + EscapeName(line.From));
        case FolderNesting::SourceInDestination:
            return Refuse("the source folder (FROM) lies inside the destination folder (TO): " +
                          EscapeName(line.From) + " in " + EscapeName(line.To));
    }
    return 0;
}

// The folder a missing destination would be made in: what is left of the path without
// its last name ("." for a bare name, the root for a name right below it).
NString ParentOf(NString path) {
    while (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
    const NString parent = FolderPart(path);
    if (!parent.empty()) return parent;
    if (!path.empty() && IsSeparator(path.front())) return path.substr(0, 1);
#ifdef _WIN32
    return L".";
#else
    return ".";
#endif
}

}  // namespace

int RefuseListFolders(const CommandLine& line) {
    if (const int refused = RefuseSource(line.From)) return refused;
    return RefuseNesting(line);
}

int RefuseCopyFolders(const CommandLine& line) {
    if (const int refused = RefuseSource(line.From)) return refused;
    // A file in the destination's place would fail every entry of the copy alike.
    const FileInfo to = StatPath(line.To);
    if (to.Kind != FileKind::None && to.Kind != FileKind::Folder)
        return Refuse("the destination (TO) is not a folder: " + EscapeName(line.To));
    if (const int refused = RefuseNesting(line)) return refused;
    // A missing destination is made, as cp -r makes it, but only in a folder that is
    // there: a mistyped or unmounted parent would otherwise get a tree of folders.
    if (to.Kind == FileKind::None && StatPath(ParentOf(line.To)).Kind != FileKind::Folder)
        return Refuse(
            "the destination folder (TO) does not exist, nor the folder it would be "
            "made in: " +
            EscapeName(line.To));
    return 0;
}

int MakeCopyDestination(const CommandLine& line) {
    if (StatPath(line.To).Kind == FileKind::Folder) return 0;
    // Made as the run makes the folders below it: with its source folder's mode.
    if (const FileResult made = MakeFoldersBelow(line.To, {}, line.From); !made)
        return Refuse("the destination folder (TO) could not be made: " +
                      EscapeName(made.Failure().Path) + ": " + made.Failure().Reason);
    return 0;
}

}  // namespace kes::cli
