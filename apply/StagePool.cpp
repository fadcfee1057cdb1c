/*
 * Runs numbered jobs on worker threads and keeps each outcome until it is asked for. Submit fills
 * queue_, Work takes from its front and records the result in done_, and WaitFor takes that record
 * out, all under m_. The counter next_ is changed outside the lock, so Submit must not be called
 * from two threads at once.
 */
#include "StagePool.h"

#include <system_error>
#include <utility>

namespace kes {

StagePool::StagePool(std::size_t workers, KeepGoing keepGoing)
    : keepGoing_(std::move(keepGoing)), ask_([this] { return Going(); }) {
    try {
        for (std::size_t w = 0; w < workers; ++w) threads_.emplace_back([this, w] { Work(w); });
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ones made do the work; with none, the giver does.
    }
}

StagePool::~StagePool() {
    {
        std::lock_guard lock(m_);
        closing_ = true;
        cancelled_ = true;
    }
    jobReady_.notify_all();
    for (std::thread& t : threads_) t.join();
}

bool StagePool::Going() const {
    {
        std::lock_guard lock(m_);
        if (cancelled_) return false;
    }
    // Asked with m_ released, so a slow answer holds up no other thread.
    return !keepGoing_ || keepGoing_();
}

std::uint64_t StagePool::Submit(Job job, bool here) {
    const std::uint64_t n = next_++;
    if (here || threads_.empty()) {
        bool cancelled = false;
        {
            std::lock_guard lock(m_);
            cancelled = cancelled_;
        }
        if (!cancelled) job(threads_.size(), ask_);
        std::lock_guard lock(m_);
        done_.emplace(n, nullptr);
        return n;
    }
    {
        std::lock_guard lock(m_);
        queue_.emplace_back(n, std::move(job));
    }
    jobReady_.notify_one();
    return n;
}

void StagePool::Work(std::size_t worker) {
    std::unique_lock lock(m_);
    for (;;) {
        jobReady_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // An empty queue here means closing_ is set; jobs still queued by then are first taken out
        // and recorded without being run.
        if (queue_.empty()) return;
        auto [n, job] = std::move(queue_.front());
        queue_.pop_front();
        std::exception_ptr thrown;
        if (!cancelled_) {
            ++running_;
            lock.unlock();
            // A throwing job must not end the program: the waiter gets what it threw.
            try {
                job(worker, ask_);
            } catch (...) {
                thrown = std::current_exception();
            }
            // Frees what the job captured before it counts as done, and outside the lock.
            job = nullptr;
            lock.lock();
            --running_;
        }
        done_.emplace(n, thrown);
        jobDone_.notify_all();
    }
}

void StagePool::WaitFor(std::uint64_t n) {
    std::unique_lock lock(m_);
    jobDone_.wait(lock, [&] { return done_.count(n) > 0; });
    const auto it = done_.find(n);
    const std::exception_ptr thrown = it->second;
    // The record goes with the first wait: a second WaitFor on the same number would never return.
    done_.erase(it);
    if (thrown) std::rethrow_exception(thrown);
}

void StagePool::Cancel() {
    std::lock_guard lock(m_);
    cancelled_ = true;
}

void StagePool::Resume() {
    std::lock_guard lock(m_);
    cancelled_ = false;
}

void StagePool::WaitAll() {
    std::unique_lock lock(m_);
    // A job being run has already left queue_, so running_ is checked too.
    jobDone_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    done_.clear();
}

}  // namespace kes
