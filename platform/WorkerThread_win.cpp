// Lowers a worker thread's priority on Windows, a step below the normal one.
// The walk's thread and the window's event loop go first.
#include <windows.h>

#include "WorkerThread.h"

namespace kes {

void LowerThisThreadsPriority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace kes
