// The stop signals on POSIX: blocked in every thread and waited for by one of their own,
// which records the first; a second SIGINT ends the program at once.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "Signals.h"

namespace kes::cli {

struct StopSignals::Platform {
    sigset_t Set;
    std::atomic<bool> Closing{false};
    std::thread Waiter;
};

namespace {

// The default action of SIGINT, taken on this thread: the process ends as killed by it.
[[noreturn]] void EndBySigint() {
    ::signal(SIGINT, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(SIGINT);
    ::_exit(128 + SIGINT);  // not reached: the signal's default action ends the process
}

}  // namespace

StopSignals::StopSignals() : platform_(std::make_unique<Platform>()) {
    ::signal(SIGPIPE, SIG_IGN);
    Platform& p = *platform_;
    sigemptyset(&p.Set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&p.Set, s);
    ::pthread_sigmask(SIG_BLOCK, &p.Set, nullptr);
    p.Waiter = std::thread([this, &p] {
        for (;;) {
            int s = 0;
            if (::sigwait(&p.Set, &s) != 0) continue;
            if (p.Closing.load()) return;
            // Stopping cleanly can take a while on a slow disk; a second Ctrl-C is the
            // user's way of saying not to wait for it.
            if (!Request(s) && s == SIGINT) EndBySigint();
        }
    });
}

StopSignals::~StopSignals() {
    platform_->Closing = true;
    // Wakes the waiting thread with a signal sent to it alone.
    ::pthread_kill(platform_->Waiter.native_handle(), SIGHUP);
    platform_->Waiter.join();
}

}  // namespace kes::cli
