// The stage workers on their own: jobs taken back in the order given whatever order they
// end in, a worker's question answered on the worker itself, Cancel dropping what has
// not started, a job's exception kept for its waiter, the pool's end stopping and
// waiting for its workers, and the data budget letting a large file go alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DataBudget.h"
#include "StagePool.h"

namespace kes::test {

namespace {

using namespace std::chrono_literals;

TEST(StagePool, JobsEndInAnyOrderAndAreWaitedForInTheOrderGiven) {
    for (std::size_t workers : {0u, 1u, 4u}) {
        SCOPED_TRACE(workers);
        StagePool pool(workers, [] { return true; });
        std::vector<int> done(20, 0);
        std::vector<std::uint64_t> ids;
        for (int i = 0; i < 20; ++i)
            ids.push_back(pool.Submit([&done, i](std::size_t, const KeepGoing&) {
                // Earlier jobs take longer, so later ones end first.
                std::this_thread::sleep_for(std::chrono::microseconds((20 - i) * 200));
                done[static_cast<std::size_t>(i)] = i + 1;
            }));
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(ids[static_cast<std::size_t>(i)], static_cast<std::uint64_t>(i));
            pool.WaitFor(ids[static_cast<std::size_t>(i)]);
            EXPECT_EQ(done[static_cast<std::size_t>(i)], i + 1);
        }
    }
}

TEST(StagePool, AWorkersQuestionIsAnsweredOnTheWorkerItself) {
    const auto waiting = std::this_thread::get_id();
    std::vector<std::thread::id> askedOn;
    std::atomic<int> asked{0};
    StagePool pool(2, [&] {
        askedOn.push_back(std::this_thread::get_id());
        return ++asked < 3;  // the third question is answered "stop"
    });
    std::vector<bool> answers;
    std::thread::id ranOn;
    const std::uint64_t id = pool.Submit([&](std::size_t worker, const KeepGoing& keepGoing) {
        EXPECT_LT(worker, 2u);
        ranOn = std::this_thread::get_id();
        for (int i = 0; i < 3; ++i) answers.push_back(keepGoing());
    });
    pool.WaitFor(id);
    EXPECT_EQ(answers, (std::vector<bool>{true, true, false}));
    ASSERT_EQ(askedOn.size(), 3u);
    EXPECT_NE(ranOn, waiting);
    for (const auto& on : askedOn) EXPECT_EQ(on, ranOn);
}

TEST(StagePool, AWorkersExceptionGoesToItsWaiterAndTheOthersGoOn) {
    StagePool pool(2, [] { return true; });
    std::atomic<int> ran{0};
    const std::uint64_t first = pool.Submit([&](std::size_t, const KeepGoing&) { ++ran; });
    const std::uint64_t bad = pool.Submit(
        [](std::size_t, const KeepGoing&) { throw std::runtime_error("a job's fault"); });
    const std::uint64_t last = pool.Submit([&](std::size_t, const KeepGoing&) { ++ran; });
    pool.WaitFor(first);
    EXPECT_THROW(pool.WaitFor(bad), std::runtime_error);
    pool.WaitFor(last);
    EXPECT_EQ(ran, 2);
}

TEST(StagePool, ItsEndStopsTheRunningJobsAndWaitsForThem) {
    std::atomic<bool> started{false}, stopped{false};
    {
        StagePool pool(2, [] { return true; });
        pool.Submit([&](std::size_t, const KeepGoing& keepGoing) {
            started = true;
            while (keepGoing()) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(5ms);
            stopped = true;
        });
        while (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(stopped);
}

TEST(StagePool, CancelDropsJobsNotStartedAndStopsTheRunningOne) {
    StagePool pool(1, [] { return true; });
    std::atomic<bool> started{false};
    bool stoppedInside = false;
    std::atomic<int> ran{0};
    pool.Submit([&](std::size_t, const KeepGoing& keepGoing) {
        started = true;
        ++ran;
        // Asks until told to stop; Cancel's answer is "stop".
        while (keepGoing()) std::this_thread::sleep_for(1ms);
        stoppedInside = true;
    });
    for (int i = 0; i < 5; ++i) pool.Submit([&](std::size_t, const KeepGoing&) { ++ran; });
    while (!started) std::this_thread::sleep_for(1ms);
    pool.Cancel();
    pool.WaitAll();
    EXPECT_TRUE(stoppedInside);
    EXPECT_EQ(ran, 1);
    pool.Resume();
    pool.WaitFor(pool.Submit([&](std::size_t, const KeepGoing&) { ++ran; }));
    EXPECT_EQ(ran, 2);
}

TEST(DataBudget, SmallFilesShareItALargeOneGoesAlone) {
    DataBudget budget(100);
    budget.Enter(40);
    budget.Enter(50);  // fits beside the first
    std::atomic<bool> largeIn{false};
    std::thread large([&] {
        budget.Enter(1000);  // more than the whole budget: waits to be alone
        largeIn = true;
        budget.Leave(1000);
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(largeIn);
    budget.Leave(40);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(largeIn);
    budget.Leave(50);
    large.join();
    EXPECT_TRUE(largeIn);
}

}  // namespace

}  // namespace kes::test
