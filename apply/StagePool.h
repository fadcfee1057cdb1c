// The stage workers of the copy run: copies made several at once on threads of their own
// and taken back in the order they were given, while the run's thread keeps the window alive.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "SafeCopy.h"

namespace kes {

class StagePool {
  public:
    // A job is told the number of the worker that runs it (0 to Workers() - 1; Workers()
    // when it runs on the giving thread) and what to ask between two slices of a file.
    using Job = std::function<void(std::size_t worker, const KeepGoing& keepGoing)>;

    // With no workers, or when no thread can be had, each job runs on the giving thread
    // as it is given, asking `between` itself. Otherwise a worker's question between two
    // slices is put to `between` on the thread that waits in WaitFor or WaitAll, since
    // only that thread may let the window's messages through.
    StagePool(std::size_t workers, std::function<bool()> between);
    ~StagePool();
    StagePool(const StagePool&) = delete;
    StagePool& operator=(const StagePool&) = delete;

    std::size_t Workers() const { return threads_.size(); }

    // Queues a job and gives its number: 0, 1, 2 ... in the order given. A job given
    // `here` runs on the giving thread before Submit returns.
    std::uint64_t Submit(Job job, bool here = false);
    // Waits for job n to be done (run, or dropped after Cancel), answering the workers'
    // questions meanwhile; idle is called after each `every` of waiting with none.
    void WaitFor(std::uint64_t n, const std::function<void()>& idle,
                 std::chrono::milliseconds every);
    // Jobs not started are dropped, and every question from now on is answered "stop".
    void Cancel();
    // Takes jobs again after Cancel and WaitAll.
    void Resume();
    // Waits for every job given so far.
    void WaitAll(const std::function<void()>& idle, std::chrono::milliseconds every);

  private:
    struct Question {
        bool Answered = false;
        bool Answer = false;
    };
    void Work(std::size_t worker);
    bool Ask();
    bool AnswerOne(std::unique_lock<std::mutex>& lock);

    std::function<bool()> between_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable jobReady_, jobDone_, answered_;
    std::deque<std::pair<std::uint64_t, Job>> queue_;
    std::set<std::uint64_t> done_;
    std::deque<Question*> questions_;
    std::uint64_t next_ = 0;
    std::size_t running_ = 0;
    bool cancelled_ = false;
    bool closing_ = false;
};

}  // namespace kes
