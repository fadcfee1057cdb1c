/*
 * Keeps one running total of the bytes being copied: Enter blocks until a file's share fits, Leave
 * returns that share.
 */
#include "DataBudget.h"

namespace kes {

void DataBudget::Enter(std::uint64_t bytes) {
    const std::uint64_t share = Share(bytes);
    std::unique_lock lock(m_);
    freed_.wait(lock, [&] { return used_ == 0 || used_ + share <= limit_; });
    used_ += share;
}

void DataBudget::Leave(std::uint64_t bytes) {
    {
        std::lock_guard lock(m_);
        used_ -= Share(bytes);
    }
    // Waiters may need different shares, so all of them wake and test again.
    freed_.notify_all();
}

}  // namespace kes
