// A destination that folds case, for the tests of names that reach one file there: an
// exFAT image on a loop device, mounted with its FUSE driver (exfat-fuse).
#pragma once

#include <string>

#include "NativeString.h"

namespace kes::test {

class FoldingMount {
  public:
    // Makes the image in folder and mounts it at folder/mnt; needs root and the
    // packages exfatprogs and exfat-fuse.
    explicit FoldingMount(const NString& folder);
    ~FoldingMount();
    FoldingMount(const FoldingMount&) = delete;
    FoldingMount& operator=(const FoldingMount&) = delete;

    // Empty when mounted; otherwise why not (the test is skipped).
    const std::string& Error() const { return error_; }
    const NString& MountPoint() const { return point_; }

  private:
    NString image_, point_;
    std::string device_, error_;
    bool mounted_ = false;
};

}  // namespace kes::test
