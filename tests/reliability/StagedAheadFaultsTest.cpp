// Copies staged ahead by several workers meet real faults as a run one copy at a time
// does: sources another user cannot read, a folder that user cannot write, a destination
// that fills up while other copies are in flight. Same files, failures, order and counts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "Injected.h"
#include "RecordingHost.h"
#include "RunPicture.h"
#include "TempTree.h"

namespace kes::test {

namespace {

namespace fs = std::filesystem;

RunPicture SearchAndRun(const TempTree& t, std::size_t workers) {
    RecordingHost h;
    StoredSettings folders{t.Path("src"), t.Path("dst"), 0, 0};
    Search(h, folders.Source, folders.Destination);
    h.TickAll();
    return RunPictured(h, folders, workers);
}

void EmptyFolder(const NString& folder) {
    for (const auto& e : fs::directory_iterator(fs::path(folder))) fs::remove_all(e.path());
}

TEST(StagedAheadFaults, SourcesAndFoldersAnotherUserCannotUse) {
    if (!IsRoot()) GTEST_SKIP() << "dropping to another user needs root";
    TempTree t;
    for (int d = 0; d < 4; ++d)
        for (int f = 0; f < 12; ++f)
            t.File("src/d" + std::to_string(d) + "/f" + std::to_string(f), std::to_string(f), kNew);
    for (const char* secret : {"src/d0/f3", "src/d1/f0", "src/d1/f11", "src/d3/f7"})
        ASSERT_EQ(::chmod(t.Path(secret).c_str(), 0600), 0);
    for (int f = 0; f < 5; ++f) t.File("src/locked/f" + std::to_string(f), "l", kNew);

    auto runAsNobody = [&](std::size_t workers) {
        t.Dir("dst");
        EmptyFolder(t.Path("dst"));
        EXPECT_EQ(::chown(t.Path("dst").c_str(), kNobody, kNoGroup), 0);
        t.Dir("dst/locked");  // root's: nobody cannot write there
        return AsNobody([&] { return Flat(SearchAndRun(t, workers)); });
    };
    const std::string one = runAsNobody(0);
    EXPECT_NE(one.find("d1/f11: Permission denied"), std::string::npos) << one;
    EXPECT_NE(one.find("locked/f4: Permission denied"), std::string::npos) << one;
    EXPECT_NE(one.find("finished count=53 failures=9"), std::string::npos) << one;
    for (std::size_t workers : {3u, 8u}) EXPECT_EQ(runAsNobody(workers), one) << workers;
}

TEST(StagedAheadFaults, ADestinationThatFillsUpWhileCopiesAreInFlight) {
    if (!IsRoot()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempTree t;
    t.Dir("dst");
    SmallFileSystem small(t.Path("dst"), "2m");
    if (!small.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs: " << small.Error();
    const std::string block(16 << 10, 'b');
    for (int d = 0; d < 3; ++d)
        for (int f = 0; f < 25; ++f)
            t.File("src/d" + std::to_string(d) + "/f" + std::to_string(f), block, kNew);
    // Too large for the disk at any time, and in the middle of the small ones.
    t.File("src/d1/huge", std::string(3 << 20, 'h'), kNew);
    t.File("src/d2/huge", std::string(3 << 20, 'H'), kNew);

    auto run = [&](std::size_t workers) {
        EmptyFolder(t.Path("dst"));
        t.File("dst/d1/f5", "older", kOld);
        return SearchAndRun(t, workers);
    };
    const RunPicture one = run(0);
    EXPECT_EQ(one.Result, "finished count=77 failures=2");
    for (std::size_t workers : {3u, 8u, 32u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const RunPicture many = run(workers);
        EXPECT_EQ(many.Result, one.Result);
        EXPECT_EQ(many.Failures, one.Failures);
        EXPECT_EQ(many.Events, one.Events);
        EXPECT_EQ(many.Tree, one.Tree);
        EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
    }
}

}  // namespace

}  // namespace kes::test
