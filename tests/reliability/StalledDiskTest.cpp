// A disk that stops answering while the run waits for its flush: the file system under
// the destination lies in an image on a second file system, which the test freezes, so
// every write to the destination's disk waits until the thaw. The run waits for it on
// its own thread and puts nothing in place before the disk has taken it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "FileSystem.h"
#include "LoopImage.h"
#include "RecordingHost.h"
#include "TempTree.h"

namespace kes::test {

namespace {

TEST(StalledDisk, TheRunWaitsForTheDiskAndPutsNothingInPlaceMeanwhile) {
    TempTree t;
    LoopImage backing(t.Path("backing"), "ext4", "", std::uint64_t{160} << 20);
    if (!backing.Error().empty())
        GTEST_SKIP() << "no loop-mounted file system can be had here: " << backing.Error();
    LoopImage disk(t.Path("disk"), "ext4", "", std::uint64_t{64} << 20, backing.MountPoint());
    if (!disk.Error().empty())
        GTEST_SKIP() << "no loop device over a loop-mounted file system here: " << disk.Error();

    const NString src = t.Path("src");
    const NString dst = disk.MountPoint() + "/dst";
    t.File("src/a", std::string(1 << 20, 'a'), kNew);
    t.File("src/b", std::string(1 << 20, 'b'), kNew);
    ASSERT_EQ(MakeFolders(dst), FileResult{});
    WriteFileAt(dst + "/a", "old a", kOld);
    WriteFileAt(dst + "/b", "old b", kOld);
    ::sync();

    RecordingHost h;
    Search(h, src, dst);
    h.TickAll();
    ASSERT_EQ(h.List.Count(), 2u);

    std::mutex m;
    std::condition_variable frozenNow;
    bool frozen = false;
    auto thaw = [&] {
        std::lock_guard lock(m);
        if (frozen) frozen = !backing.Thaw();
    };
    // The disk stops once both files are copied and counted, before anything is flushed.
    h.OnCount = [&](int n) {
        if (n != 2) return;
        std::lock_guard lock(m);
        frozen = backing.Freeze();
        frozenNow.notify_all();
    };
    // While the disk is stopped the run can have put nothing in place: a batch is
    // flushed before its copies are renamed. Then the disk answers again.
    bool waitedWithTheDiskStalled = false;
    std::thread watcher([&] {
        {
            std::unique_lock lock(m);
            frozenNow.wait_for(lock, std::chrono::seconds(10), [&] { return frozen; });
            waitedWithTheDiskStalled =
                frozen && ReadFileAt(dst + "/a") == "old a" && ReadFileAt(dst + "/b") == "old b";
        }
        thaw();
    });

    StoredSettings dt;
    dt.Source = src;
    dt.Destination = dst;
    const RunResult r = Execute(h, dt);
    watcher.join();

    EXPECT_TRUE(frozen || waitedWithTheDiskStalled) << "the disk could not be frozen";
    EXPECT_TRUE(waitedWithTheDiskStalled);
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(ReadFileAt(dst + "/a"), std::string(1 << 20, 'a'));
    EXPECT_EQ(StatPath(dst + "/b").MtimeSec, kNew);
}

}  // namespace

}  // namespace kes::test
