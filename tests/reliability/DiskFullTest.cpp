// A destination on a small file system that fills up: the file being replaced keeps
// its old content, nothing of the attempt stays, the failure is listed with the
// system's reason and the run goes on with the next entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Injected.h"
#include "RecordingHost.h"
#include "TempTree.h"

namespace kes::test {

namespace {

void FillUp(const NString& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

struct FullDisk : ::testing::Test {
    TempTree t;
    std::unique_ptr<SmallFileSystem> fs;
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
        fs = std::make_unique<SmallFileSystem>(t.Path("dst"), "1m");
        if (!fs->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs->Error();
    }
    void TearDown() override { fs.reset(); }
};

TEST_F(FullDisk, TheOldFileStaysTheFailureIsListedAndTheRunGoesOn) {
    const std::string big(3 << 20, 'N');
    const std::string old(200 << 10, 'o');
    t.File("src/big", big, kNew);
    t.File("dst/big", old, kOld);
    for (const char* n : {"s1", "s2", "s3"}) t.File(std::string("src/") + n, n, kNew);

    RecordingHost h;
    const RunResult r = SearchTickAllAndRun(h, {t.Path("src"), t.Path("dst"), 0, 0});

    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 4);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("dst/big"));
    EXPECT_EQ(r.Failures.First[0].Reason, "No space left on device");
    EXPECT_EQ(t.Read("dst/big"), old);
    EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
    for (const char* n : {"s1", "s2", "s3"}) EXPECT_EQ(t.Read(std::string("dst/") + n), n);
    ASSERT_EQ(h.Messages.size(), 1u);
    EXPECT_NE(h.Messages[0].find("No space left on device"), std::string::npos);
}

TEST_F(FullDisk, AFolderThatCannotBeMadeForWantOfSpaceIsListed) {
    // Fill the file system to the last byte, then ask for a new folder below it.
    FillUp(t.Path("dst/filler"));
    t.File("src/deep/x", "x", kNew);
    RecordingHost h;
    const RunResult r = SearchTickAllAndRun(h, {t.Path("src"), t.Path("dst"), 0, 0});
    EXPECT_EQ(r.Count, 1);
    ASSERT_EQ(r.Failures.Total, 1u);
    // Either the folder could not be made, or it was and the file found no room.
    const NString& p = r.Failures.First[0].Path;
    EXPECT_TRUE(p == t.Path("dst/deep") || p == t.Path("dst/deep/x")) << p;
    EXPECT_EQ(r.Failures.First[0].Reason, "No space left on device");
    EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
}

// The old versions of ten files of 400 KiB fill two thirds of a 6 MiB volume, and all
// ten are replaced. One copy at a time each fits, as its old file goes at its rename; a
// run that stages copies ahead and puts them in place by batches must give the same,
// with no stage workers and with sixteen.
TEST(NearlyFullDisk, ReplacingEveryFileGivesWhatOneCopyAtATimeGives) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    constexpr int kFiles = 10;
    auto file = [](int i) { return "f" + std::to_string(i); };
    auto content = [](char c) { return std::string(400 << 10, c); };
    enum class Way { OneAtATime, Run };
    const std::pair<Way, std::size_t> ways[] = {
        {Way::OneAtATime, 0}, {Way::Run, 0}, {Way::Run, 16}};
    for (const auto& [way, workers] : ways) {
        SCOPED_TRACE(way == Way::Run ? "run, workers " + std::to_string(workers) : "one at a time");
        TempTree t;
        const SmallFileSystem fs(t.Path("dst"), "6m");
        if (!fs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << fs.Error();
        for (int i = 0; i < kFiles; ++i) {
            t.File("src/" + file(i), content(static_cast<char>('a' + i)), kNew);
            t.File("dst/" + file(i), content('o'), kOld);
        }
        std::size_t failed = 0;
        if (way == Way::OneAtATime) {
            for (int i = 0; i < kFiles; ++i) {
                SafeCopy copy(t.Path("dst"));
                failed += !copy.Copy(t.Path("src/" + file(i)), t.Path("dst/" + file(i)));
            }
        } else {
            RecordingHost h;
            const StoredSettings dt{t.Path("src"), t.Path("dst"), 0, 0};
            Search(h, dt.Source, dt.Destination);
            h.TickAll();
            const RunResult r = Execute(h, dt, workers);
            EXPECT_EQ(r.Count, kFiles);
            failed = r.Failures.Total;
        }
        EXPECT_EQ(failed, 0u);
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(t.Read("dst/" + file(i)), content(static_cast<char>('a' + i))) << file(i);
        EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
    }
}

}  // namespace

}  // namespace kes::test
