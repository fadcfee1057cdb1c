#include "DestinationFolders.h"

#include <filesystem>
#include <system_error>

#include "FileSystem.h"

namespace kes {

FileResult DestinationFolders::Make(const NString& folder, std::vector<NString>* made) {
    if (there_.contains(folder)) return std::nullopt;
    if (StatPath(folder).Kind == FileKind::Folder) {
        there_.insert(folder);
        return std::nullopt;
    }
    // What is missing now is what MakeFolders is about to make.
    std::vector<NString> missing;
    if (made) {
        for (NString part = folder; !part.empty() && StatPath(part).Kind == FileKind::None;
             part = FolderPart(part))
            missing.push_back(part);
    }
    if (FileResult f = MakeFolders(folder)) return f;
    there_.insert(folder);
    if (made) *made = std::move(missing);
    return std::nullopt;
}

void DestinationFolders::TakeBack(const std::vector<NString>& made) {
    namespace fs = std::filesystem;
    for (const NString& folder : made) {
        std::error_code ec;
        const fs::path p(folder);
        // Removing a folder removes only an empty one; anything put there since stays.
        if (fs::is_directory(fs::symlink_status(p, ec))) fs::remove(p, ec);
        there_.erase(folder);
    }
}

}  // namespace kes
