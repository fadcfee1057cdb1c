#include "DestinationFolders.h"

#include <utility>

namespace kes {

DestinationFolders::DestinationFolders(NString sourceRoot, NString destinationRoot)
    : source_(std::move(sourceRoot)), destination_(std::move(destinationRoot)) {}

FileResult DestinationFolders::Make(const NString& rel, std::vector<NString>* made) {
    if (there_.contains(rel)) return {};
    std::vector<NString> now;
    FileResult f = MakeFoldersBelow(destination_, rel, source_, &now);
    made_.insert(made_.end(), now.rbegin(), now.rend());  // each after the one above it
    if (made) *made = std::move(now);
    if (f) there_.insert(rel);
    return f;
}

void DestinationFolders::TakeBack(const std::vector<NString>& made) {
    // Removing a folder removes only an empty one; anything put there since stays.
    for (const NString& rel : made) {
        RemoveEmptyFolderBelow(destination_, rel);
        there_.erase(rel);
    }
}

void DestinationFolders::TakeBackEmpty() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        RemoveEmptyFolderBelow(destination_, *it);
    made_.clear();
    there_.clear();
}

}  // namespace kes
