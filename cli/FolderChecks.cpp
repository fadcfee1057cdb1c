// The checks of the two folders that both commands make before they search.
#include "FolderChecks.h"

#include <string>

#include "Console.h"
#include "FileSystem.h"
#include "FolderNesting.h"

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

}  // namespace

int RefuseListFolders(const CommandLine& line) {
    if (const int refused = RefuseSource(line.From)) return refused;
    return RefuseNesting(line);
}

int RefuseCopyFolders(const CommandLine& line) {
    if (const int refused = RefuseSource(line.From)) return refused;
    // A file in the destination's place would fail every entry of the copy alike.
    if (const FileInfo to = StatPath(line.To);
        to.Kind != FileKind::None && to.Kind != FileKind::Folder)
        return Refuse("the destination (TO) is not a folder: " + EscapeName(line.To));
    return RefuseNesting(line);
}

}  // namespace kes::cli
