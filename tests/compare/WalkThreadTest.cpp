// The walk on a thread of its own with no event loop: it runs to its end there, tells
// everything on that thread, and stops when another thread raises the stop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FolderWalk.h"
#include "SearchCounts.h"
#include "TempTree.h"
#include "WalkNames.h"

namespace kes {
namespace {

constexpr std::int64_t T0 = 1700000000;

// Records on which threads it was told anything.
struct ThreadRecorder final : ListingProgress {
    using ListingProgress::ListingProgress;
    std::set<std::thread::id> threads;
    int counts = 0;
    std::function<void(const SearchCounts&)> onCount;
    void Listed(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                FileStamp dst) override {
        threads.insert(std::this_thread::get_id());
        ListingProgress::Listed(mark, folder, name, src, dst);
    }
    void Counted(const SearchCounts& c) override {
        threads.insert(std::this_thread::get_id());
        ++counts;
        if (onCount) onCount(c);
    }
};

struct Tree {
    test::TempTree src, dst;
    Tree() {
        for (int d = 0; d < 6; ++d)
            for (int i = 0; i < 30; ++i)
                src.File("d" + std::to_string(d) + "/f" + std::to_string(i), "", T0);
        src.File("top.txt", "", T0);
    }
};

TEST(WalkOnAThread, RunsToItsEndWithNoEventLoop) {
    Tree t;
    for (const int inFlight : {1, 64}) {
        ResultGrid grid;
        TickedList list;
        ThreadRecorder told(list, grid);
        SearchCounts cnt;
        WalkOutcome outcome;
        std::thread::id walker;
        std::thread walk([&] {
            walker = std::this_thread::get_id();
            FolderWalk w(told, {});
            w.SetInFlight(inFlight);
            outcome = w.Search(t.src.Root(), t.src.Root(), t.dst.Root(), cnt);
        });
        walk.join();
        EXPECT_EQ(told.threads, std::set<std::thread::id>{walker}) << inFlight;
        EXPECT_EQ(list.Count(), 6u * 30 + 1) << inFlight;
        EXPECT_EQ(cnt, (SearchCounts{6 * 30 + 1, 0, 0, 0, 7})) << inFlight;
        EXPECT_EQ(told.counts, 7) << inFlight;
        EXPECT_FALSE(outcome.Stopped);
        EXPECT_FALSE(outcome.CutShort);
    }
}

// Another thread raises the stop while the walk is held after its first folder: no
// further folder is entered, the root's own file is still compared.
TEST(WalkOnAThread, StopRaisedFromAnotherThread) {
    Tree t;
    for (const int inFlight : {1, 64}) {
        ResultGrid grid;
        TickedList list;
        ThreadRecorder told(list, grid);
        std::stop_source stop;
        std::promise<void> firstCounted, stopRaised;
        std::shared_future<void> raised = stopRaised.get_future().share();
        told.onCount = [&](const SearchCounts& c) {
            if (c.Folders != 1) return;
            firstCounted.set_value();
            raised.wait();
        };
        SearchCounts cnt;
        WalkOutcome outcome;
        std::thread walk([&] {
            FolderWalk w(told, stop.get_token());
            w.SetInFlight(inFlight);
            outcome = w.Search(t.src.Root(), t.src.Root(), t.dst.Root(), cnt);
        });
        firstCounted.get_future().wait();
        stop.request_stop();
        stopRaised.set_value();
        walk.join();
        EXPECT_TRUE(outcome.Stopped) << inFlight;
        EXPECT_EQ(cnt, (SearchCounts{30 + 1, 0, 0, 0, 2})) << inFlight;
        EXPECT_EQ(list.Count(), 31u) << inFlight;
    }
}

// The one rule for names the walk passes over, as the walk and its workers apply it.
TEST(WalkNames, OneRuleForSkippedNames) {
    struct Case {
        const char* name;
        NameRule rule;
    };
    const std::vector<Case> cases = {
        {".", NameRule::Skip},
        {"..", NameRule::Skip},
        {"...", NameRule::Everything},
        {".hidden", NameRule::Everything},
        {"Thumbs.db", NameRule::FolderOnly},
        {"thumbs.db", NameRule::Everything},
        {".kestrune-00000000000000aa.tmp", NameRule::FolderOnly},
        {"x.txt", NameRule::Everything},
    };
    for (const Case& c : cases) EXPECT_EQ(RuleForName(FromUtf8(c.name)), c.rule) << c.name;
}

}  // namespace
}  // namespace kes
