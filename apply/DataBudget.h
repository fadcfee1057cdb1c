// The bound on the data that the copy run's stages copy at once: small files go several
// at a time, a file as large as the whole bound goes alone, as one stream.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "SafeCopy.h"

namespace kes {

class DataBudget final : public IDataGate {
  public:
    explicit DataBudget(std::uint64_t bytes) : limit_(bytes) {}
    // Waits until the file's share fits beside those copied now; a file larger than the
    // whole budget takes all of it, so it waits until it is the only one.
    void Enter(std::uint64_t bytes) override;
    void Leave(std::uint64_t bytes) override;

  private:
    std::uint64_t Share(std::uint64_t bytes) const { return bytes < limit_ ? bytes : limit_; }

    const std::uint64_t limit_;
    std::mutex m_;
    std::condition_variable freed_;
    std::uint64_t used_ = 0;
};

}  // namespace kes
