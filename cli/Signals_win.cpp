// The stop requests of a Windows console: Ctrl-C, Ctrl-Break and the console being closed
// (or the user logging off, or the system shutting down) stop the run as End does.
#include <signal.h>
#include <windows.h>

#include "Signals.h"

namespace kes::cli {

namespace {

// A console control handler is a plain function called on a thread of the system's; the
// one object it reports to is reached through this pointer, set for the object's life.
std::atomic<StopSignals*> g_owner{nullptr};
// Set once the program is done; a close event waits for it, since the process is ended
// as soon as the handler returns.
std::atomic<HANDLE> g_finished{nullptr};

// After a close event Windows ends the process 5 seconds on whatever the handler does.
constexpr DWORD kCloseWaitMs = 4500;

int SignalOf(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
            return SIGINT;
        case CTRL_BREAK_EVENT:
            return SIGBREAK;
        default:
            return SIGTERM;  // close, log-off, shutdown
    }
}

BOOL WINAPI OnControl(DWORD type) {
    StopSignals* owner = g_owner.load();
    if (!owner) return FALSE;
    const bool first = owner->Request(SignalOf(type));
    // A second Ctrl-C: the default handler ends the process at once.
    if (type == CTRL_C_EVENT && !first) return FALSE;
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        if (HANDLE done = g_finished.load()) WaitForSingleObject(done, kCloseWaitMs);
    }
    return TRUE;
}

}  // namespace

struct StopSignals::Platform {};

StopSignals::StopSignals() : platform_(std::make_unique<Platform>()) {
    g_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_owner = this;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(OnControl, FALSE);
    g_owner = nullptr;
    // The event stays open: a handler may still be waiting on it; the process ends next.
    if (HANDLE done = g_finished.load()) SetEvent(done);
}

}  // namespace kes::cli
