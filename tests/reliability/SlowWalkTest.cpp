// The walk on a slow disk (slowfs on both sides, every request delayed, answers
// overtaking each other across its threads): with requests in flight it lists exactly
// what the one-request-at-a-time walk lists, there and on the backing folders.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FolderWalk.h"
#include "SearchCounts.h"
#include "SlowDisk.h"
#include "TempTree.h"

namespace kes::test {

namespace {

constexpr std::int64_t T0 = 1'700'000'000;

struct UtcClock final : IStampClock {
    std::int64_t UtcOffsetNow() const override { return 0; }
};

struct Host final : ListingProgress {
    using ListingProgress::ListingProgress;
    std::vector<std::string> shows;
    std::function<void()> onCount;
    void Counted(const SearchCounts& c) override {
        shows.push_back(std::to_string(c.NewFiles) + "/" + std::to_string(c.Newer) + "/" +
                        std::to_string(c.Older) + "/" + std::to_string(c.Equal) + "/" +
                        std::to_string(c.Folders));
        if (onCount) onCount();
    }
};

struct Result {
    std::vector<std::string> entries;
    std::vector<std::string> shows;
    WalkOutcome outcome;
};

Result Walk(const NString& from, const NString& to, int inFlight,
            std::function<void(std::stop_source&)> onFirstCount = {}, int limit = 0) {
    ResultGrid grid;
    TickedList list;
    Host host(list, grid);
    SearchCounts cnt;
    UtcClock clock;
    std::stop_source stop;
    bool counted = false;
    host.onCount = [&] {
        if (onFirstCount && !std::exchange(counted, true)) onFirstCount(stop);
    };
    FolderWalk walk(host, stop.get_token(), clock);
    walk.SetInFlight(inFlight);
    walk.SetListLimit(limit);
    walk.SetCheckInterval(std::chrono::milliseconds(5));
    Result r;
    r.outcome = walk.Search(from, from, to, cnt);
    for (std::size_t i = 0; i < list.Count(); ++i)
        r.entries.push_back(list.Text(i) + " " + list.Entries().SrcStamp(i).Text() + " " +
                            list.Entries().DstStamp(i).Text());
    r.shows = host.shows;
    return r;
}

struct SlowWalk : ::testing::Test {
    TempTree t;
    std::unique_ptr<SlowMount> src, dst;
    void SetUp() override {
        if (const std::string why = FuseUnusableReason(); !why.empty())
            GTEST_SKIP() << "no FUSE here, slowfs cannot be mounted: " << why;
        std::mt19937 rnd(7);
        for (int f = 0; f < 12; ++f) {
            const std::string folder = "d" + std::to_string(f % 4) + "/e" + std::to_string(f) + "/";
            t.Dir("src/" + folder);
            if (f % 5 != 0) t.Dir("dst/" + folder);
            for (int i = 0; i < 25; ++i) {
                const std::string rel = folder + "f" + std::to_string(i);
                const std::int64_t stamp = T0 + 2 * static_cast<std::int64_t>(rnd() % 1000);
                t.File("src/" + rel, "s", stamp);
                if (f % 5 != 0 && rnd() % 3 != 0)
                    t.File("dst/" + rel, "d", stamp + 2 * (static_cast<int>(rnd() % 5) - 2));
            }
        }
        ASSERT_EQ(::symlink("../d1", t.Path("src/d0/back").c_str()), 0);
        ASSERT_EQ(::symlink("..", t.Path("src/d2/loop").c_str()), 0);
        src = std::make_unique<SlowMount>(t.Path("src"), t.Path("msrc"), 0.5);
        ASSERT_TRUE(src->Mounted()) << src->Error();
        dst = std::make_unique<SlowMount>(t.Path("dst"), t.Path("mdst"), 0.5);
        ASSERT_TRUE(dst->Mounted()) << dst->Error();
    }
    void TearDown() override {
        src.reset();
        dst.reset();
    }
};

}  // namespace

TEST_F(SlowWalk, InFlightListsWhatOneAtATimeLists) {
    const Result reference = Walk(t.Path("src"), t.Path("dst"), 1);
    ASSERT_GT(reference.entries.size(), 100u);
    const Result slowOne = Walk(t.Path("msrc"), t.Path("mdst"), 1);
    EXPECT_EQ(slowOne.entries, reference.entries);
    EXPECT_EQ(slowOne.shows, reference.shows);
    for (int n : {4, 64}) {
        SCOPED_TRACE("in flight " + std::to_string(n));
        const Result slow = Walk(t.Path("msrc"), t.Path("mdst"), n);
        EXPECT_EQ(slow.entries, reference.entries);
        EXPECT_EQ(slow.shows, reference.shows);
    }
}

// End while the disk does not answer at all: the stop is raised from another thread with
// both slowfs processes stopped, the walk in the middle of its requests. Once the disk
// answers again the walk enters no further folder, finishes the files it is in and
// returns; what it listed is what the whole walk lists of those folders.
TEST_F(SlowWalk, StopRaisedWhileTheDiskStallsEndsTheWalk) {
    const Result whole = Walk(t.Path("msrc"), t.Path("mdst"), 64);
    const Result stopped = Walk(t.Path("msrc"), t.Path("mdst"), 64, [&](std::stop_source& stop) {
        ASSERT_EQ(::kill(src->Pid(), SIGSTOP), 0);
        ASSERT_EQ(::kill(dst->Pid(), SIGSTOP), 0);
        std::thread end([&] { stop.request_stop(); });
        end.join();
        ASSERT_EQ(::kill(src->Pid(), SIGCONT), 0);
        ASSERT_EQ(::kill(dst->Pid(), SIGCONT), 0);
    });
    EXPECT_TRUE(stopped.outcome.Stopped);
    EXPECT_FALSE(whole.outcome.Stopped);
    ASSERT_FALSE(stopped.shows.empty());
    EXPECT_LT(stopped.shows.size(), whole.shows.size());
    EXPECT_LT(stopped.entries.size(), whole.entries.size());
    for (const std::string& e : stopped.entries)
        EXPECT_NE(std::find(whole.entries.begin(), whole.entries.end(), e), whole.entries.end())
            << e;
}

namespace {

// The names of a folder in the file system's order, "." and ".." left out.
std::vector<std::string> NamesInOrder(const NString& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// Two folders side by side in the source: the walk comes to `before` first, and finds
// new files there; `hung` is a slowfs mount whose process is stopped, so every request
// into it waits until it goes on.
struct HungFolder : ::testing::Test {
    TempTree t;
    std::unique_ptr<SlowMount> mount;
    bool frozen = false;
    void SetUp() override {
        if (const std::string why = FuseUnusableReason(); !why.empty())
            GTEST_SKIP() << "no FUSE here, slowfs cannot be mounted: " << why;
        t.Dir("src/p");
        t.Dir("src/q");
        t.Dir("dst/p");
        t.Dir("dst/q");
        const std::vector<std::string> order = NamesInOrder(t.Path("src"));
        ASSERT_EQ(order.size(), 2u);
        for (int i = 0; i < 5; ++i) t.File("src/" + order[0] + "/f" + std::to_string(i), "s", T0);
        for (int i = 0; i < 40; ++i) t.File("far/d" + std::to_string(i) + "/f", "s", T0);
        mount = std::make_unique<SlowMount>(t.Path("far"), t.Path("src/" + order[1]), 0.5);
        ASSERT_TRUE(mount->Mounted()) << mount->Error();
        ASSERT_EQ(::kill(mount->Pid(), SIGSTOP), 0);
        frozen = true;
    }
    void Thaw() {
        if (frozen) ::kill(mount->Pid(), SIGCONT);
        frozen = false;
    }
    void TearDown() override {
        if (mount) Thaw();
        mount.reset();
    }
    // The walk on a thread of its own. Should it still wait after a minute, the mount is
    // let go on so that the test ends: it then fails, for the walk waited on the mount.
    Result WalkWhileFrozen(int inFlight, std::function<void(std::stop_source&)> onFirstCount,
                           int limit, bool& returnedWhileFrozen) {
        auto walk = std::async(std::launch::async, [&] {
            return Walk(t.Path("src"), t.Path("dst"), inFlight, onFirstCount, limit);
        });
        returnedWhileFrozen =
            walk.wait_for(std::chrono::seconds(60)) == std::future_status::ready && frozen;
        if (!returnedWhileFrozen) Thaw();
        return walk.get();
    }
};

}  // namespace

// The limit reached in the first folder: neither walk enters the hung one, and the walk
// in flight returns although its workers may have asked into it already.
TEST_F(HungFolder, LimitReachedBeforeItEndsTheWalk) {
    bool returned = false;
    const Result one = WalkWhileFrozen(1, {}, 1, returned);
    ASSERT_TRUE(returned) << "the walk one request at a time waited on the hung mount";
    EXPECT_TRUE(one.outcome.CutShort);
    ASSERT_EQ(one.entries.size(), 5u);
    for (int n : {4, 64}) {
        SCOPED_TRACE("in flight " + std::to_string(n));
        const Result got = WalkWhileFrozen(n, {}, 1, returned);
        EXPECT_TRUE(returned) << "the walk waited for a request into the hung mount";
        EXPECT_TRUE(got.outcome.CutShort);
        EXPECT_EQ(got.entries, one.entries);
        EXPECT_EQ(got.shows, one.shows);
    }
}

// End pressed once the first folder is done: the walk goes into no further folder and
// returns while the mount still does not answer, as one request at a time does.
TEST_F(HungFolder, EndBeforeItEndsTheWalk) {
    const auto end = [](std::stop_source& stop) { stop.request_stop(); };
    bool returned = false;
    const Result one = WalkWhileFrozen(1, end, 0, returned);
    ASSERT_TRUE(returned) << "the walk one request at a time waited on the hung mount";
    EXPECT_TRUE(one.outcome.Stopped);
    ASSERT_EQ(one.entries.size(), 5u);
    for (int n : {4, 64}) {
        SCOPED_TRACE("in flight " + std::to_string(n));
        const Result got = WalkWhileFrozen(n, end, 0, returned);
        EXPECT_TRUE(returned) << "the walk waited for a request into the hung mount";
        EXPECT_TRUE(got.outcome.Stopped);
        EXPECT_EQ(got.entries, one.entries);
        EXPECT_EQ(got.shows, one.shows);
    }
}

}  // namespace kes::test
