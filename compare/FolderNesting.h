// Whether the two folders of a search are one, or one lies inside the other: told by
// the folders' identities, so a link, a bind mount or another spelling hides nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "FileSystem.h"
#include "NativeString.h"

namespace kes {

enum class FolderNesting : std::uint8_t {
    Apart,
    Same,                 // the destination is the source
    DestinationInSource,  // a copy would land in the tree it copies, one level deeper a run
    SourceInDestination,
};

// How destination stands to source. A destination that is not there yet is placed by
// the nearest folder above it that is, which is where a copy would make it.
FolderNesting NestingOf(const NString& source, const NString& destination);

// The window's message refusing a nesting other than Apart (UTF-8).
const char* NestingMessage(FolderNesting nesting);

// The identities of the folder a path names and of every folder above it by its real
// parents, up to the file system's root. For a path that is not a folder, those of the
// nearest folder above it that is; Exists says whether the first is the path's own.
struct FolderLine {
    bool Exists = false;
    std::vector<FolderId> Ids;
};
FolderLine FolderLineOf(const NString& path);

}  // namespace kes
