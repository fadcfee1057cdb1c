// Requests from outside to stop a run: SIGINT, SIGTERM and SIGHUP on POSIX, the
// console's control events on Windows, and a standard stream found closed.
#pragma once

#include <atomic>
#include <memory>
#include <stop_token>

namespace kes::cli {

// The number a closed standard stream is reported by, as the signal a shell would have
// seen (SIGPIPE; Windows has no such signal, so the number is written out).
inline constexpr int kClosedStreamSignal = 13;

// Takes the stop signals over for the life of the program. Must be made before any other
// thread is started: on POSIX the signals are blocked in every thread and taken by a
// thread of its own, so no system call of the search or the copy is ever interrupted.
// SIGPIPE is ignored: a write to a closed pipe fails with EPIPE instead.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal that asked for the stop; 0 while none has.
    int Signal() const { return signal_.load(); }
    bool Requested() const { return Signal() != 0; }
    // Stopped on the first stop request, for work that reads a token.
    std::stop_token Token() const { return source_.get_token(); }

    // A write to a standard stream failed: when the reason (errno, read at once) is a
    // closed pipe, the run stops as by SIGPIPE. Gives ok back.
    bool Wrote(bool ok);

    // Records the stop and stops the token; true when it is the first.
    bool Request(int signal);

    // The exit status: 128 + the signal after a stop, otherwise code.
    int ExitStatus(int code) const { return Requested() ? 128 + Signal() : code; }

  private:
    std::atomic<int> signal_{0};
    std::stop_source source_;
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

// The name of a stop signal for a closing message ("SIGINT"), "a signal" when unknown.
const char* SignalName(int signal);

}  // namespace kes::cli
