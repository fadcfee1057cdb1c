// A disk that stops answering while the run waits for its flush: the file system under
// the destination lies in an image on a second file system, which the test freezes, so
// every write to the destination's disk waits until the thaw. The window's messages
// must go on being handled meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "FileSystem.h"
#include "LoopImage.h"
#include "RecordingHost.h"
#include "TempTree.h"

namespace kes::test {

namespace {

TEST(StalledDisk, TheWindowsMessagesFlowWhileTheFlushWaitsForTheDisk) {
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
    bool frozen = false;
    auto thaw = [&] {
        std::lock_guard lock(m);
        if (frozen) frozen = !backing.Thaw();
    };
    // The disk stops once both files are copied and counted, before anything is flushed.
    h.OnPump = [&](int n) {
        if (n != 2) return;
        std::lock_guard lock(m);
        frozen = backing.Freeze();
    };
    bool waitedWithTheDiskStalled = false;
    h.OnWaitPump = [&](int n) {
        if (n != 3) return;
        // Three rounds of messages handled while the flush could not have ended: nothing
        // is in place yet.
        waitedWithTheDiskStalled =
            ReadFileAt(dst + "/a") == "old a" && ReadFileAt(dst + "/b") == "old b";
        thaw();
    };
    // Whatever happens, the disk answers again after a while.
    std::atomic<bool> over{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !over; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        thaw();
    });

    StoredSettings dt;
    dt.Source = src;
    dt.Destination = dst;
    const bool prgEnd = false;
    const RunResult r = CopyRun(h, dt, prgEnd).Run();
    over = true;
    watchdog.join();

    EXPECT_TRUE(frozen || waitedWithTheDiskStalled) << "the disk could not be frozen";
    EXPECT_TRUE(waitedWithTheDiskStalled);
    EXPECT_GE(h.WaitPumps, 3);
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(ReadFileAt(dst + "/a"), std::string(1 << 20, 'a'));
    EXPECT_EQ(StatPath(dst + "/b").MtimeSec, kNew);
}

}  // namespace

}  // namespace kes::test
