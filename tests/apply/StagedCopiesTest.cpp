// The stage workers' own faults: an exception on the run's thread while workers are
// staging, and one inside a worker. The workers are stopped and waited for before what
// they use goes, and a worker's exception is the failure of its copy alone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "RecordingHost.h"
#include "TempTree.h"

namespace kes::test {

namespace {

namespace fs = std::filesystem;

std::string Large(char fill) {
    return std::string(static_cast<std::size_t>(kCopySlice) + (4u << 20), fill);
}

bool AnyTempBelow(const NString& root) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root)))
        if (IsCopyTempName(e.path().filename().native())) return true;
    return false;
}

class StagedCopiesFaults : public ::testing::Test {
  protected:
    StagedCopiesFaults() {
        t.Dir("dst");
        dt.Source = t.Path("src");
        dt.Destination = t.Path("dst");
    }

    TempTree t;
    StoredSettings dt;
    RecordingHost h;
};

// The first file counted throws on the run's thread while the workers still stage the
// files after it, a large one among them: the run ends with the exception, and nothing
// of the copies staged ahead is left, neither temporary files nor the folders made for
// them. Freed memory used by a worker shows under the sanitizers.
TEST_F(StagedCopiesFaults, AnExceptionOnTheRunsThreadStopsAndWaitsForTheWorkersFirst) {
    if (!SafeCopy::StagesAhead()) GTEST_SKIP() << "copies are not staged ahead here";
    t.File("src/b/big", Large('b'), kNew);
    for (int i = 0; i < 40; ++i) t.File("src/c" + std::to_string(i) + "/f", "x", kNew);
    Search(h, dt.Source, dt.Destination);
    h.TickAll();
    std::atomic<bool> bigStarted{false};
    h.OnCheck = [&](RunCheck where) {
        if (where == RunCheck::Slice) bigStarted = true;
    };
    h.OnCount = [&](int) {
        // Unless the large file came first, a worker is inside it when the run leaves.
        while (!bigStarted) std::this_thread::yield();
        throw std::runtime_error("told on the run's thread");
    };
    EXPECT_THROW(Execute(h, dt, 8), std::runtime_error);
    EXPECT_EQ(h.Events.back(), "count 1");
    // Nothing was put in place, and only the counted file's folder may stay.
    std::size_t folders = 0;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(t.Path("dst")))) {
        EXPECT_TRUE(e.is_directory()) << e.path();
        folders += e.is_directory();
    }
    EXPECT_LE(folders, 1u);
}

// A worker copying a large file meets a bad_alloc: that copy fails with the file named
// and the exception's words, nothing of it is left, and every other file is copied.
TEST_F(StagedCopiesFaults, AWorkersExceptionIsTheFailureOfItsCopyAlone) {
    // Where copies are not staged ahead there is no worker to throw, and the system's own
    // copy (Wine's CopyFileExW) need not report the slices the throw is hung on.
    if (!SafeCopy::StagesAhead()) GTEST_SKIP() << "copies are not staged ahead here";
    t.File("src/big", Large('n'), kNew);
    for (int i = 0; i < 12; ++i) t.File("src/d/f" + std::to_string(i), "x", kNew);
    std::atomic<bool> thrown{false};
    h.OnCheck = [&](RunCheck where) {
        if (where == RunCheck::Slice && !thrown.exchange(true)) throw std::bad_alloc();
    };
    for (const std::size_t workers : {std::size_t{8}, std::size_t{0}}) {
        SCOPED_TRACE(workers);
        fs::remove_all(fs::path(t.Path("dst/d")));
        t.File("dst/big", "old", kOld);
        Search(h, dt.Source, dt.Destination);
        h.TickAll();
        thrown = false;
        h.Streamed.clear();
        const RunResult r = Execute(h, dt, workers);
        EXPECT_TRUE(thrown);
        EXPECT_EQ(r.Outcome, RunOutcome::Finished);
        EXPECT_EQ(r.Count, 13);
        ASSERT_EQ(r.Failures.Total, 1u);
        EXPECT_EQ(r.Failures.First[0].Path, t.Path("src/big"));
        EXPECT_EQ(r.Failures.First[0].Reason, std::bad_alloc().what());
        EXPECT_EQ(h.Streamed, r.Failures.First);
        EXPECT_EQ(t.Read("dst/big"), "old");
        for (int i = 0; i < 12; ++i) EXPECT_EQ(t.Read("dst/d/f" + std::to_string(i)), "x") << i;
        EXPECT_FALSE(AnyTempBelow(t.Path("dst")));
    }
}

}  // namespace

}  // namespace kes::test
