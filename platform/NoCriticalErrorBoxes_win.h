// Windows only: while one of these lives, an empty drive or a removed medium gives the
// calling thread an error code instead of a system box asking for a disk.
#pragma once

#include <windows.h>

namespace kes {

class NoCriticalErrorBoxes {
  public:
    NoCriticalErrorBoxes() { SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_); }
    ~NoCriticalErrorBoxes() { SetThreadErrorMode(old_, nullptr); }
    NoCriticalErrorBoxes(const NoCriticalErrorBoxes&) = delete;
    NoCriticalErrorBoxes& operator=(const NoCriticalErrorBoxes&) = delete;

  private:
    DWORD old_ = 0;
};

}  // namespace kes
