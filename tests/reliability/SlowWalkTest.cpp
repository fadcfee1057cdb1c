// The walk on a slow disk (slowfs on both sides, every request delayed, answers
// overtaking each other across its threads): with requests in flight it lists exactly
// what the one-request-at-a-time walk lists, there and on the backing folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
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

struct Host final : IWalkHost {
    std::vector<std::string> shows;
    int pumps = 0;
    void ShowCounters(const SearchCounts& c) override {
        shows.push_back(std::to_string(c.NewFiles) + "/" + std::to_string(c.Newer) + "/" +
                        std::to_string(c.Older) + "/" + std::to_string(c.Equal) + "/" +
                        std::to_string(c.Folders));
    }
    void ProcessMessages() override { ++pumps; }
    void ShowMessage(const std::string&) override {}
};

struct Result {
    std::vector<std::string> entries;
    std::vector<std::string> shows;
    int pumps = 0;
};

Result Walk(const NString& from, const NString& to, int inFlight) {
    Host host;
    ResultGrid grid;
    TickedList list;
    SearchCounts cnt;
    UtcClock clock;
    const bool prgEnd = false;
    bool over = false;
    FolderWalk walk(host, grid, prgEnd, over, clock);
    walk.SetInFlight(inFlight);
    walk.SetListLimit(0);
    walk.SetPumpInterval(std::chrono::milliseconds(5));
    walk.Search(from, from, to, list, cnt);
    Result r;
    for (std::size_t i = 0; i < list.Count(); ++i)
        r.entries.push_back(list.Text(i) + " " + list.Entries().SrcStamp(i).Text() + " " +
                            list.Entries().DstStamp(i).Text());
    r.shows = host.shows;
    r.pumps = host.pumps;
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
        // Waiting on the disk, the walk still lets messages through.
        EXPECT_GT(slow.pumps, 0);
    }
}

}  // namespace kes::test
