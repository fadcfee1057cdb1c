#include "StagePool.h"

#include <system_error>
#include <utility>

namespace kes {

StagePool::StagePool(std::size_t workers, std::function<bool()> between)
    : between_(std::move(between)) {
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
        for (Question* q : questions_) q->Answered = true;
        questions_.clear();
    }
    jobReady_.notify_all();
    answered_.notify_all();
    for (std::thread& t : threads_) t.join();
}

std::uint64_t StagePool::Submit(Job job, bool here) {
    const std::uint64_t n = next_++;
    if (here || threads_.empty()) {
        if (!cancelled_) job(threads_.size(), between_);
        std::lock_guard lock(m_);
        done_.insert(n);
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
    const KeepGoing ask = [this] { return Ask(); };
    std::unique_lock lock(m_);
    for (;;) {
        jobReady_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto [n, job] = std::move(queue_.front());
        queue_.pop_front();
        if (!cancelled_) {
            ++running_;
            lock.unlock();
            job(worker, ask);
            job = nullptr;
            lock.lock();
            --running_;
        }
        done_.insert(n);
        jobDone_.notify_all();
    }
}

bool StagePool::Ask() {
    std::unique_lock lock(m_);
    if (cancelled_) return false;
    Question q;
    questions_.push_back(&q);
    jobDone_.notify_all();
    answered_.wait(lock, [&] { return q.Answered; });
    return q.Answer;
}

bool StagePool::AnswerOne(std::unique_lock<std::mutex>& lock) {
    if (questions_.empty()) return false;
    Question* q = questions_.front();
    questions_.pop_front();
    bool answer = false;
    if (!cancelled_) {
        lock.unlock();
        answer = between_();
        lock.lock();
    }
    q->Answer = answer;
    q->Answered = true;
    answered_.notify_all();
    return true;
}

void StagePool::WaitFor(std::uint64_t n, const std::function<void()>& idle,
                        std::chrono::milliseconds every) {
    std::unique_lock lock(m_);
    for (;;) {
        if (done_.erase(n)) return;
        if (AnswerOne(lock)) continue;
        if (jobDone_.wait_for(lock, every) == std::cv_status::timeout) {
            lock.unlock();
            idle();
            lock.lock();
        }
    }
}

void StagePool::Cancel() {
    std::unique_lock lock(m_);
    cancelled_ = true;
    while (AnswerOne(lock)) {
    }
}

void StagePool::Resume() {
    std::lock_guard lock(m_);
    cancelled_ = false;
}

void StagePool::WaitAll(const std::function<void()>& idle, std::chrono::milliseconds every) {
    std::unique_lock lock(m_);
    for (;;) {
        if (queue_.empty() && running_ == 0) {
            done_.clear();
            return;
        }
        if (AnswerOne(lock)) continue;
        if (jobDone_.wait_for(lock, every) == std::cv_status::timeout) {
            lock.unlock();
            idle();
            lock.lock();
        }
    }
}

}  // namespace kes
