// The folders a copy run makes in the destination: each made before the first copy that
// goes into it; those left empty, their copies failed or never reached, taken back.
#pragma once

#include <set>
#include <vector>

#include "NativeString.h"
#include "SafeCopy.h"

namespace kes {

class DestinationFolders {
  public:
    DestinationFolders(NString sourceRoot, NString destinationRoot);

    // Makes the folder rel below the destination root and the missing ones above it, as
    // MakeFoldersBelow does, unless this run already saw it there. With `made`, the
    // folders this call made (relative paths), the deepest first.
    [[nodiscard]] FileResult Make(const NString& rel, std::vector<NString>* made);

    // Removes folders made by Make, the deepest first, each only while it is empty.
    void TakeBack(const std::vector<NString>& made);
    // The same for every folder this run made: those whose copies all failed go.
    void TakeBackEmpty();

  private:
    NString source_, destination_;
    std::set<NString> there_;
    std::vector<NString> made_;  // in the order made: each after the one above it
};

}  // namespace kes
