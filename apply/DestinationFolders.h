// The folders a copy run makes in the destination: each made before the first copy that
// goes into it, and those made for copies the run never reached taken back when it stops.
#pragma once

#include <set>
#include <vector>

#include "NativeString.h"
#include "SafeCopy.h"

namespace kes {

class DestinationFolders {
  public:
    // Makes the folder and the missing ones above it, unless this run already saw it
    // there. The failure names the folder that could not be made, as MakeFolders does.
    // With `made`, the folders this call made, the deepest first.
    [[nodiscard]] FileResult Make(const NString& folder, std::vector<NString>* made);

    // Removes folders made by Make, the deepest first, each only while it is empty.
    void TakeBack(const std::vector<NString>& made);

  private:
    std::set<NString> there_;
};

}  // namespace kes
