// The process mark of temporary names on Windows. A temporary file there is kept from
// another run's clean-up by the way it is opened, not by its name, so the mark only
// names the process and never says it is gone.
#include <windows.h>

#include "TempName.h"

namespace kes {

TempOwner ThisProcessAsOwner() {
    TempOwner me;
    me.Pid = static_cast<std::uint32_t>(GetCurrentProcessId());
    FILETIME created{}, exited{}, kernel{}, user{};
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        me.Start =
            (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return me;  // Place 0: no process is judged by its name here
}

bool OwnerGone(const TempOwner&) {
    return false;
}

}  // namespace kes
