// The stage workers of the copy run: copies made several at once on threads of their own
// and taken back in the order they were given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "SafeCopy.h"

namespace kes {

class StagePool {
  public:
    // A job is told the number of the worker that runs it (0 to Workers() - 1; Workers()
    // when it runs on the giving thread) and what to ask between two slices of a file.
    using Job = std::function<void(std::size_t worker, const KeepGoing& keepGoing)>;

    // keepGoing is asked by the jobs themselves, on whichever thread runs them, so it
    // must be safe to call from any thread. With no workers, or when no thread can be
    // had, each job runs on the giving thread as it is given.
    StagePool(std::size_t workers, KeepGoing keepGoing);
    // Drops the jobs not started, answers "stop" to the running ones and waits for them.
    ~StagePool();
    StagePool(const StagePool&) = delete;
    StagePool& operator=(const StagePool&) = delete;

    std::size_t Workers() const { return threads_.size(); }

    // Queues a job and gives its number: 0, 1, 2 ... in the order given. A job given
    // `here` runs on the giving thread before Submit returns.
    std::uint64_t Submit(Job job, bool here = false);
    // Waits for job n to be done (run, or dropped after Cancel). What the job threw on
    // a worker is thrown here.
    void WaitFor(std::uint64_t n);
    // Jobs not started are dropped, and every question from now on is answered "stop".
    void Cancel();
    // Takes jobs again after Cancel and WaitAll.
    void Resume();
    // Waits for every job given so far; what they threw is dropped.
    void WaitAll();

  private:
    void Work(std::size_t worker);
    bool Going() const;

    KeepGoing keepGoing_;
    KeepGoing ask_;
    std::vector<std::thread> threads_;
    mutable std::mutex m_;
    std::condition_variable jobReady_, jobDone_;
    std::deque<std::pair<std::uint64_t, Job>> queue_;
    std::map<std::uint64_t, std::exception_ptr> done_;
    std::uint64_t next_ = 0;
    std::size_t running_ = 0;
    bool cancelled_ = false;
    bool closing_ = false;
};

}  // namespace kes
