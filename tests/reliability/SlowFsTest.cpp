// bench/slowfs mounted for real: every request waits out the delay, and what is written
// through it is what lands in the backing folder, and the other way round.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "FileSystem.h"
#include "Injected.h"
#include "SlowDisk.h"
#include "TempTree.h"

namespace kes::test {

namespace {

constexpr double kDelayMs = 5;

struct SlowFs : ::testing::Test {
    TempTree t;
    std::unique_ptr<SlowMount> mount;
    void SetUp() override {
        if (const std::string why = FuseUnusableReason(); !why.empty())
            GTEST_SKIP() << "no FUSE here, slowfs cannot be mounted: " << why;
        t.Dir("back");
        mount = std::make_unique<SlowMount>(t.Path("back"), t.Path("mnt"), kDelayMs);
        ASSERT_TRUE(mount->Mounted()) << mount->Error();
    }
    void TearDown() override { mount.reset(); }
};

double MsToStat(const NString& path, bool& found) {
    struct stat st;
    const auto t0 = std::chrono::steady_clock::now();
    found = ::stat(path.c_str(), &st) == 0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST_F(SlowFs, EveryStatWaitsOutTheDelayCachesOff) {
    t.File("back/a.txt", "a", 1'700'000'000);
    EXPECT_EQ(SlowFsSelfCheck(t.Path("mnt"), kDelayMs), 0);
    // The same names again and again: nothing may be answered from a kernel cache,
    // neither a name that exists nor one that does not.
    for (int i = 0; i < 5; ++i) {
        bool found = false;
        EXPECT_GE(MsToStat(t.Path("mnt/a.txt"), found), kDelayMs);
        EXPECT_TRUE(found);
        EXPECT_GE(MsToStat(t.Path("mnt/missing"), found), kDelayMs);
        EXPECT_FALSE(found);
    }
}

TEST_F(SlowFs, WhatIsWrittenThroughItLandsInTheBackingFolder) {
    t.File("back/old/kept.txt", "from the backing side", 1'600'000'000);

    // Made through the mount the way the run makes a copy: a folder, a temporary name,
    // the data, the times, a flush, a rename; then a removal.
    ASSERT_EQ(::mkdir(t.Path("mnt/new").c_str(), 0755), 0);
    WriteFileAt(t.Path("mnt/new/tmp"), "through the mount", 1'700'000'002);
    const int fd = ::open(t.Path("mnt/new/tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
    ASSERT_EQ(std::rename(t.Path("mnt/new/tmp").c_str(), t.Path("mnt/new/file.txt").c_str()), 0);
    ASSERT_EQ(::unlink(t.Path("mnt/old/kept.txt").c_str()), 0);

    EXPECT_EQ(t.Read("back/new/file.txt"), "through the mount");
    EXPECT_EQ(StatPath(t.Path("back/new/file.txt")).MtimeSec, 1'700'000'002);
    EXPECT_FALSE(t.Exists("back/new/tmp"));
    EXPECT_FALSE(t.Exists("back/old/kept.txt"));

    // And the other way: a change made behind the mount's back is seen at once.
    t.File("back/old/late.txt", "late", 1'500'000'000);
    EXPECT_EQ(ReadFileAt(t.Path("mnt/old/late.txt")), "late");
    EXPECT_EQ(StatPath(t.Path("mnt/old/late.txt")).MtimeSec, 1'500'000'000);
    std::vector<NString> names;
    Folder::Open(t.Path("mnt/new")).ForEach([&](const DirEntry& e) {
        if (e.Name != "." && e.Name != "..") names.push_back(e.Name);
    });
    EXPECT_EQ(names, std::vector<NString>{"file.txt"});
}

}  // namespace kes::test
