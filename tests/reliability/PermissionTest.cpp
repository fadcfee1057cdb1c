// What another user may not do, tried as the nobody user in a child process: every
// refusal comes back with its path and the system's reason, and nothing is changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Injected.h"
#include "RecordingHost.h"
#include "TempTree.h"

namespace kes::test {

namespace {

const std::string kDenied = "Permission denied";

struct AsOtherUser : ::testing::Test {
    TempTree t;
    void SetUp() override {
        if (!IsRoot()) GTEST_SKIP() << "dropping to another user needs root";
        t.Dir("src");
        t.Dir("dst");
    }
    // Hands a path of the tree to nobody.
    void GiveAway(const std::string& rel, mode_t mode) {
        ASSERT_EQ(::chown(t.Path(rel).c_str(), kNobody, kNoGroup), 0);
        ASSERT_EQ(::chmod(t.Path(rel).c_str(), mode), 0);
    }
    std::string CopyAsNobody(const std::string& from, const std::string& to) {
        return AsNobody([&] {
            SafeCopy copy;
            return Describe(copy.Copy(t.Path(from), t.Path(to)));
        });
    }
    // A copy as nobody that is refused at `denied`: the old destination stays as it was
    // and nothing of the attempt is left.
    void ExpectRefused(const std::string& from, const std::string& to, const std::string& denied) {
        EXPECT_EQ(CopyAsNobody(from, to), Describe(t.Path(denied), kDenied));
        EXPECT_EQ(t.Read(to), "old");
        EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
    }
};

TEST_F(AsOtherUser, ASourceFileThatCannotBeRead) {
    t.File("src/secret", "s", kNew);
    ASSERT_EQ(::chmod(t.Path("src/secret").c_str(), 0600), 0);
    GiveAway("dst", 0755);
    t.File("dst/secret", "old", kOld);
    GiveAway("dst/secret", 0644);
    ExpectRefused("src/secret", "dst/secret", "src/secret");
}

TEST_F(AsOtherUser, ADestinationFolderThatCannotBeWritten) {
    t.File("src/a", "new", kNew);
    t.File("dst/a", "old", kOld);  // root's folder and file, open to read only
    ExpectRefused("src/a", "dst/a", "dst/a");
}

TEST_F(AsOtherUser, AReadOnlyDestinationFileIsNotReplaced) {
    t.File("src/a", "new", kNew);
    GiveAway("dst", 0755);
    t.File("dst/a", "old", kOld);
    GiveAway("dst/a", 0444);
    ExpectRefused("src/a", "dst/a", "dst/a");
    // A writable one in the same folder is replaced.
    t.File("dst/b", "old", kOld);
    GiveAway("dst/b", 0644);
    t.File("src/b", "new", kNew);
    EXPECT_EQ(CopyAsNobody("src/b", "dst/b"), "ok");
    EXPECT_EQ(t.Read("dst/b"), "new");
}

// A copy whose rename is refused when its batch lands (a sticky folder: nobody may not
// replace root's file there, though it may write it) comes before a copy whose source
// cannot be read, which fails as it is staged: the failures are still told in list
// order, one at a time or staged ahead alike.
TEST_F(AsOtherUser, FailuresAreToldInListOrderThoughARenameFailsWhenItsBatchLands) {
    for (const char* n : {"p", "q", "r", "s"}) t.File(std::string("src/") + n, n, kNew);
    ASSERT_EQ(::chmod(t.Path("dst").c_str(), 01777), 0);
    RecordingHost order;
    Search(order, t.Path("src"), t.Path("dst"));
    ASSERT_EQ(order.List.Count(), 4u);
    const std::string renameRefused(order.List.Shared()->RelPath(0));
    const std::string unreadable(order.List.Shared()->RelPath(1));
    t.File("dst/" + renameRefused, "old", kOld);
    ASSERT_EQ(::chmod(t.Path("dst/" + renameRefused).c_str(), 0666), 0);
    ASSERT_EQ(::chmod(t.Path("src/" + unreadable).c_str(), 0600), 0);

    const std::string expected = DisplayText(t.Path("dst/" + renameRefused)) +
                                 ": Operation not permitted\n" +
                                 DisplayText(t.Path("src/" + unreadable)) + ": " + kDenied + "\n";
    for (const std::size_t workers : {0u, 16u}) {
        const std::string told = AsNobody([&] {
            RecordingHost h;
            const StoredSettings dt{t.Path("src"), t.Path("dst"), 0, 0};
            Search(h, dt.Source, dt.Destination);
            h.TickAll();
            const RunResult r = Execute(h, dt, workers);
            std::string streamed, listed;
            for (const FileFailure& f : h.Streamed)
                streamed += DisplayText(f.Path) + ": " + f.Reason + "\n";
            for (const FileFailure& f : r.Failures.First)
                listed += DisplayText(f.Path) + ": " + f.Reason + "\n";
            return streamed == listed ? streamed : "told:\n" + streamed + "listed:\n" + listed;
        });
        EXPECT_EQ(told, expected) << "workers " << workers;
        EXPECT_EQ(t.Read("dst/" + renameRefused), "old");
        EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
        for (int i = 2; i < 4; ++i) {
            const std::string rel(order.List.Shared()->RelPath(static_cast<std::size_t>(i)));
            EXPECT_EQ(t.Read("dst/" + rel), rel);
            std::filesystem::remove(t.Path("dst/" + rel));
        }
    }
}

TEST_F(AsOtherUser, AFolderThatCannotBeMade) {
    const std::string r = AsNobody([&] { return Describe(MakeFolders(t.Path("dst/x/y"))); });
    EXPECT_EQ(r, Describe(t.Path("dst/x"), kDenied));
    EXPECT_FALSE(t.Exists("dst/x"));
}

TEST_F(AsOtherUser, AFileThatCannotBeDeleted) {
    t.File("src/keep", "k", kNew);
    GiveAway("src/keep", 0666);  // the file is nobody's, its folder is not
    const std::string r = AsNobody([&] { return Describe(DeleteListedFile(t.Path("src/keep"))); });
    EXPECT_EQ(r, Describe(t.Path("src/keep"), kDenied));
    EXPECT_EQ(t.Read("src/keep"), "k");
}

TEST_F(AsOtherUser, ARunListsEveryRefusalAndCountsEveryAttempt) {
    t.File("src/ok/a", "a", kNew);
    t.File("src/locked/b", "b", kNew);
    t.File("src/c", "c", kNew);
    GiveAway("dst", 0755);
    t.Dir("dst/locked");  // root's: nobody cannot write there
    const std::string r = AsNobody([&] {
        RecordingHost h;
        const RunResult res = SearchTickAllAndRun(h, {t.Path("src"), t.Path("dst"), 0, 0});
        std::string out = std::to_string(res.Count) + " " + std::to_string(res.Failures.Total);
        for (const FileFailure& f : res.Failures.First) out += "\n" + Describe(f.Path, f.Reason);
        return out;
    });
    EXPECT_EQ(r, "3 1\n" + Describe(t.Path("dst/locked/b"), kDenied));
    EXPECT_EQ(t.Read("dst/ok/a"), "a");
    EXPECT_EQ(t.Read("dst/c"), "c");
    EXPECT_FALSE(t.Exists("dst/locked/b"));
}

// The run as nobody: a folder made only for copies that failed (sources nobody may read)
// is gone at the end, while one that was there before stays.
TEST_F(AsOtherUser, AFolderMadeOnlyForFailedCopiesIsRemovedAndOneThatWasThereStays) {
    t.File("src/new/sub/secret", "s", kNew);
    t.File("src/old/secret", "s", kNew);
    t.File("src/mixed/secret", "s", kNew);
    t.File("src/mixed/open", "o", kNew);
    for (const char* f : {"src/new/sub/secret", "src/old/secret", "src/mixed/secret"})
        ASSERT_EQ(::chmod(t.Path(f).c_str(), 0600), 0);
    GiveAway("dst", 0755);
    t.Dir("dst/old");
    GiveAway("dst/old", 0755);
    const std::string r = AsNobody([&] {
        RecordingHost h;
        const RunResult res = SearchTickAllAndRun(h, {t.Path("src"), t.Path("dst"), 0, 0});
        return std::to_string(res.Count) + " " + std::to_string(res.Failures.Total);
    });
    EXPECT_EQ(r, "4 3");
    EXPECT_FALSE(t.Exists("dst/new"));
    EXPECT_TRUE(t.Exists("dst/old"));
    EXPECT_EQ(t.Read("dst/mixed/open"), "o");
}

// A folder nobody could not write into once it took its source's r-x mode keeps its
// maker's right to write, so the copies go in; what others may do is the source's.
TEST_F(AsOtherUser, AReadOnlySourceFolderStaysOpenToItsMaker) {
    t.File("src/ro/f", "f", kNew);
    t.File("src/priv/g", "g", kNew);
    ASSERT_EQ(::chmod(t.Path("src/ro").c_str(), 0555), 0);
    GiveAway("src/priv", 0501);  // nobody's own, open to no one else to list
    GiveAway("dst", 0755);
    const std::string r = AsNobody([&] {
        RecordingHost h;
        const RunResult res = SearchTickAllAndRun(h, {t.Path("src"), t.Path("dst"), 0, 0});
        return std::to_string(res.Count) + " " + std::to_string(res.Failures.Total);
    });
    EXPECT_EQ(r, "2 0");
    struct stat st;
    ASSERT_EQ(::stat(t.Path("dst/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, kNobody);
    ASSERT_EQ(::stat(t.Path("dst/priv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0701u);
    EXPECT_EQ(t.Read("dst/ro/f"), "f");
    EXPECT_EQ(t.Read("dst/priv/g"), "g");
}

}  // namespace

}  // namespace kes::test
