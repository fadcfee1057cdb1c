// What the stop requests share on every platform.
#include "Signals.h"

#include <cerrno>

namespace kes::cli {

bool StopSignals::Request(int signal) {
    int none = 0;
    // Only the request that finds 0 here stores its number, so a later signal stops nothing new
    // and cannot change the exit status.
    const bool first = signal_.compare_exchange_strong(none, signal);
    source_.request_stop();
    return first;
}

bool StopSignals::Wrote(bool ok) {
    // After a closed pipe ExitStatus gives 128 + 13 = 141, unless another signal was recorded
    // first.
    if (!ok && errno == EPIPE) Request(kClosedStreamSignal);
    return ok;
}

const char* SignalName(int signal) {
    switch (signal) {
        case 1:
            return "SIGHUP";
        case 2:
            return "SIGINT";
        case kClosedStreamSignal:
            return "SIGPIPE (a closed output)";
        case 15:
            return "SIGTERM";
        case 21:
            return "Ctrl-Break";
        default:
            return "a signal";
    }
}

}  // namespace kes::cli
