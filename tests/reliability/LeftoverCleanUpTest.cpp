// The clean-up of an earlier run's leftovers under real mounts: it touches only the
// folders the run writes into, never crosses into a file system or bind mount below the
// destination, and never waits on a hung mount the run has no business with.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "InChild.h"
#include "Injected.h"
#include "RecordingHost.h"
#include "SlowDisk.h"
#include "TempTree.h"

namespace kes::test {

namespace {

namespace fs = std::filesystem;

bool There(const NString& path) {
    return fs::exists(fs::symlink_status(fs::path(path)));
}

// A bind mount of one folder on another, taken down when it goes.
class BindMount {
  public:
    BindMount(const NString& from, const NString& to) : to_(to) {
        mounted_ = ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        if (mounted_) ::umount2(to_.c_str(), MNT_DETACH);
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    bool Mounted() const { return mounted_; }

  private:
    NString to_;
    bool mounted_ = false;
};

// A run that copies into the destination's root, into a tmpfs mounted below it and into a
// bind mount of the same file system below it: the root's leftover goes; those on the
// two mounts stay, as does one in a folder the run does not write into.
TEST(LeftoverCleanUp, StaysOnTheDestinationsMountAndInTheFoldersWrittenInto) {
    if (!IsRoot()) GTEST_SKIP() << "mounting needs root";
    TempTree t;
    t.File("src/top", "top", kNew);
    t.File("src/tmp/x", "x", kNew);
    t.File("src/bound/y", "y", kNew);
    t.Dir("dst/tmp");
    t.Dir("dst/bound");
    t.Dir("dst/other");
    t.Dir("elsewhere");
    const SmallFileSystem tmpfs(t.Path("dst/tmp"), "1m");
    if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << tmpfs.Error();
    const BindMount bound(t.Path("elsewhere"), t.Path("dst/bound"));
    ASSERT_TRUE(bound.Mounted()) << "cannot bind-mount a folder";

    const std::string name = NewCopyTempName();
    const std::string gone = "dst/" + name;
    const std::string kept[] = {"dst/tmp/" + name, "dst/bound/" + name, "dst/other/" + name};
    t.File(gone, "leftover", kOld);
    for (const std::string& rel : kept) t.File(rel, "leftover", kOld);

    RecordingHost h;
    const RunResult r = SearchTickAllAndRun(h, {t.Path("src"), t.Path("dst"), 0, 0});
    EXPECT_EQ(r.Failures.Total, 0u);
    EXPECT_EQ(r.Count, 3);
    EXPECT_EQ(t.Read("dst/top"), "top");
    EXPECT_EQ(t.Read("dst/tmp/x"), "x");
    EXPECT_EQ(t.Read("elsewhere/y"), "y");
    EXPECT_FALSE(There(t.Path(gone)));
    for (const std::string& rel : kept) EXPECT_EQ(t.Read(rel), "leftover") << rel;
}

// A NAS that went away below the destination: its server answers nothing. A run that
// writes elsewhere finishes without ever asking it, and leaves its leftover alone.
TEST(LeftoverCleanUp, AHungMountBelowTheDestinationIsNeverWaitedOn) {
    if (const std::string why = FuseUnusableReason(); !why.empty())
        GTEST_SKIP() << "no FUSE here, slowfs cannot be mounted: " << why;
    TempTree t;
    t.File("src/a/f", "new", kNew);
    t.File("dst/a/f", "old", kOld);
    const std::string leftover = NewCopyTempName();
    t.File("back/" + leftover, "leftover", kOld);
    t.Dir("dst/hung");
    auto mount = std::make_unique<SlowMount>(t.Path("back"), t.Path("dst/hung"), 1);
    ASSERT_TRUE(mount->Mounted()) << mount->Error();

    ::kill(mount->Pid(), SIGSTOP);
    const std::string result = InChild([&] {
        ::alarm(60);  // a run that waits on the mount is killed here, and fails the test
        RecordingHost h;
        const RunResult r = SearchTickAllAndRun(h, {t.Path("src"), t.Path("dst"), 0, 0});
        return std::to_string(r.Count) + " " + std::to_string(r.Failures.Total);
    });
    ::kill(mount->Pid(), SIGCONT);
    mount.reset();

    EXPECT_EQ(result, "1 0");
    EXPECT_EQ(t.Read("dst/a/f"), "new");
    EXPECT_EQ(t.Read("back/" + leftover), "leftover");
}

}  // namespace

}  // namespace kes::test
