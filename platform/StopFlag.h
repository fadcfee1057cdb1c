// A request to stop long work early: raised by End, a closing window or a signal, read
// by the work at its checks.
#pragma once

#include <atomic>

namespace kes {

// Raised from any thread, also from a signal handler's path (a lock-free atomic store),
// and never lowered: work that sees it stops at its next check.
class StopFlag {
  public:
    void RequestStop() noexcept { raised_.store(true, std::memory_order_relaxed); }
    bool StopRequested() const noexcept { return raised_.load(std::memory_order_relaxed); }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> raised_{false};
};

}  // namespace kes
