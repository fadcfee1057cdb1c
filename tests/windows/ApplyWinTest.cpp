// The copy and delete run on Windows' own file system: attributes, files in use,
// drive roots, paths past MAX_PATH, names in other case, and what is left behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "CopyRun.h"
#include "ExecuteSteps.h"
#include "FileSystem.h"
#include "RecordingHost.h"
#include "SafeCopy.h"
#include "SearchCounts.h"
#include "TempTree.h"
#include "WinTestSupport.h"

namespace kes {
namespace {

using test::kNew;
using test::kOld;

std::set<NString> Names(const NString& folder) {
    std::set<NString> out;
    Folder::Open(folder).ForEach([&](const DirEntry& e) {
        if (e.Name != L"." && e.Name != L"..") out.insert(e.Name);
    });
    return out;
}

// Temporary files of a copy left anywhere below the folder.
int Leftovers(const NString& folder) {
    int n = 0;
    Folder::Open(folder).ForEach([&](const DirEntry& e) {
        if (e.Name == L"." || e.Name == L"..") return;
        if (IsCopyTempName(e.Name)) ++n;
        if (e.Hint == FileKind::Folder) n += Leftovers(JoinPath(folder, e.Name));
    });
    return n;
}

class WinRunTest : public ::testing::Test {
  protected:
    WinRunTest() {
        t.Dir("src");
        t.Dir("dst");
        dt.Source = t.Path("src");
        dt.Destination = t.Path("dst");
    }
    ~WinRunTest() override {
        // Read-only files would stay behind the temporary tree's removal.
        for (const char* rel : {"src/ro.txt", "dst/ro.txt"})
            SetFileAttributesW(t.Path(rel).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    RunResult SearchTickAllAndRun(int mode = 0) { return test::SearchTickAllAndRun(h, dt, mode); }
    SearchCounts SearchAgain() { return test::Search(h, dt.Source, dt.Destination); }

    test::TempTree t;
    StoredSettings dt;
    test::RecordingHost h;
};

TEST_F(WinRunTest, CopiesCarryTheLastWriteTimeAndAttributesSoTheNextSearchFindsThemEqual) {
    t.File("src/a/b/deep.txt", "deep", kNew + 1);
    t.File("src/hidden.txt", "h", kNew);
    t.File("src/newer.txt", "new", kNew);
    t.File("dst/newer.txt", "old", kOld);
    ASSERT_TRUE(test::SetAttributesKept(t.Path("src/hidden.txt"), FILE_ATTRIBUTE_HIDDEN));

    const RunResult r = SearchTickAllAndRun();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 3);
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(t.Read("dst/a/b/deep.txt"), "deep");
    EXPECT_EQ(t.Read("dst/newer.txt"), "new");
    EXPECT_TRUE(GetFileAttributesW(t.Path("dst/hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(SearchAgain(), (SearchCounts{0, 0, 0, 3, 3}));
    EXPECT_EQ(Leftovers(dt.Destination), 0);
}

TEST_F(WinRunTest, HiddenAndSystemDestinationsAreReplaced) {
    t.File("src/h.txt", "new", kNew);
    t.File("dst/h.txt", "old", kOld);
    ASSERT_TRUE(test::SetAttributesKept(t.Path("dst/h.txt"),
                                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    const RunResult r = SearchTickAllAndRun();
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(t.Read("dst/h.txt"), "new");
}

TEST_F(WinRunTest, AReadOnlyDestinationIsAFailureWithItsReasonAndIsLeftWhole) {
    t.File("src/ro.txt", "new", kNew);
    t.File("src/other.txt", "x", kNew);
    t.File("dst/ro.txt", "old", kOld);
    ASSERT_TRUE(test::SetAttributesKept(t.Path("dst/ro.txt"), FILE_ATTRIBUTE_READONLY));
    const RunResult r = SearchTickAllAndRun();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 2);  // the failed copy is counted all the same
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("dst/ro.txt"));
    EXPECT_FALSE(r.Failures.First[0].Reason.empty());
    EXPECT_EQ(t.Read("dst/ro.txt"), "old");
    EXPECT_EQ(t.Read("dst/other.txt"), "x");
    EXPECT_EQ(Leftovers(dt.Destination), 0);
    ASSERT_EQ(h.Messages.size(), 1u);
    EXPECT_NE(h.Messages[0].find(ToUtf8(t.Path("dst/ro.txt"))), std::string::npos);
}

TEST_F(WinRunTest, ADestinationInUseIsAFailureAndKeepsItsContent) {
    t.File("src/busy.txt", "new", kNew);
    t.File("dst/busy.txt", "old", kOld);
    HANDLE held = CreateFileW(t.Path("dst/busy.txt").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult r = SearchTickAllAndRun();
    CloseHandle(held);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("dst/busy.txt"));
    EXPECT_EQ(t.Read("dst/busy.txt"), "old");
    EXPECT_EQ(Leftovers(dt.Destination), 0);
}

TEST_F(WinRunTest, ADestinationInOtherCaseIsReplacedUnderItsOwnName) {
    t.File("src/Report.txt", "new", kNew);
    t.File("dst/REPORT.TXT", "old", kOld);
    const RunResult r = SearchTickAllAndRun();
    EXPECT_TRUE(r.Failures.Empty());
    // As a plain overwrite does it: one file, the destination's name, the new content.
    EXPECT_EQ(Names(dt.Destination), std::set<NString>{L"REPORT.TXT"});
    EXPECT_EQ(t.Read("dst/REPORT.TXT"), "new");
}

TEST_F(WinRunTest, LeftoversOfAKilledRunGoButOneInUseStays) {
    t.File("src/a.txt", "a", kNew);
    t.File("dst/.kestrune-0123456789abcdef.tmp", "torn", kOld);
    t.File("dst/.kestrune-fedcba9876543210.tmp", "busy", kOld);
    t.File("dst/.kestrune-notours.tmp", "keep", kOld);
    HANDLE held = CreateFileW(t.Path("dst/.kestrune-fedcba9876543210.tmp").c_str(), GENERIC_READ, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult r = SearchTickAllAndRun();
    CloseHandle(held);
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(Names(dt.Destination), (std::set<NString>{L"a.txt", L".kestrune-fedcba9876543210.tmp",
                                                        L".kestrune-notours.tmp"}));
}

// A run cleans only the folders it writes into: one it writes nothing to is never
// touched, whatever lies there.
TEST_F(WinRunTest, LeftoversStayInFoldersTheRunWritesNothingTo) {
    t.File("src/a.txt", "a", kNew);
    t.File("dst/x/y/.kestrune-0123456789abcdef.tmp", "torn", kOld);
    t.File("dst/x/.kestrune-fedcba9876543210.tmp", "torn too", kOld);
    t.File("dst/x/y/keep.txt", "user's", kOld);
    const RunResult r = SearchTickAllAndRun();
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(t.Read("dst/a.txt"), "a");
    EXPECT_EQ(Names(t.Path("dst/x/y")),
              (std::set<NString>{L"keep.txt", L".kestrune-0123456789abcdef.tmp"}));
    EXPECT_EQ(Names(t.Path("dst/x")), (std::set<NString>{L"y", L".kestrune-fedcba9876543210.tmp"}));
}

TEST_F(WinRunTest, AStagedCopyOutlivesAnotherRunsCleanUpAndLandsWhole) {
    t.File("src/a.txt", "first run's", kNew);
    t.File("src/b.txt", "second run's", kNew);
    SafeCopy first(dt.Destination);
    const SafeCopy::StageResult staged = first.Stage(t.Path("src/a.txt"), t.Path("dst/a.txt"));
    ASSERT_TRUE(staged.Result) << staged.Result.Failure().Reason;
    ASSERT_EQ(first.Pending(), 1u);
    ASSERT_EQ(Leftovers(dt.Destination), 1);
    {
        // The second run's first copy into the folder removes what it can of ours.
        SafeCopy second(dt.Destination);
        const FileResult copied = second.Copy(t.Path("src/b.txt"), t.Path("dst/b.txt"));
        ASSERT_TRUE(copied) << copied.Failure().Reason;
    }
    EXPECT_EQ(Leftovers(dt.Destination), 1);
    EXPECT_TRUE(first.Commit().empty());
    EXPECT_EQ(t.Read("dst/a.txt"), "first run's");
    EXPECT_EQ(t.Read("dst/b.txt"), "second run's");
    EXPECT_EQ(Leftovers(dt.Destination), 0);
}

// End before a copy staged ahead had its turn: the copy goes, read-only or not, and the
// destination keeps its old content.
TEST_F(WinRunTest, ACopyStagedAheadAndDroppedLeavesNothing) {
    for (const DWORD attrs : {DWORD{FILE_ATTRIBUTE_NORMAL}, DWORD{FILE_ATTRIBUTE_READONLY}}) {
        SCOPED_TRACE(attrs);
        t.File("src/ro.txt", "new", kNew);
        t.File("dst/ro.txt", "old", kOld);
        ASSERT_TRUE(SetFileAttributesW(t.Path("src/ro.txt").c_str(), attrs));
        SafeCopy copier(dt.Destination);
        StageScratch scratch;
        {
            StagedCopy copy;
            const SafeCopy::StageResult r =
                copier.StageApart(t.Path("src/ro.txt"), t.Path("dst/ro.txt"), scratch, copy);
            ASSERT_TRUE(r.Result) << r.Result.Failure().Reason;
            ASSERT_FALSE(copy.Empty());
            EXPECT_EQ(Leftovers(dt.Destination), 1);
        }
        EXPECT_EQ(Leftovers(dt.Destination), 0);
        EXPECT_EQ(t.Read("dst/ro.txt"), "old");
        ASSERT_TRUE(SetFileAttributesW(t.Path("src/ro.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
    }
}

// A read-only source arrives read-only: its attribute is set through the held handle,
// and the rename through that handle still puts it in place.
TEST_F(WinRunTest, AReadOnlySourceArrivesReadOnlyWithItsTime) {
    t.File("src/ro.txt", "kept", kNew);
    ASSERT_TRUE(SetFileAttributesW(t.Path("src/ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    SafeCopy copier(dt.Destination);
    const FileResult copied = copier.Copy(t.Path("src/ro.txt"), t.Path("dst/ro.txt"));
    ASSERT_TRUE(copied) << copied.Failure().Reason;
    EXPECT_EQ(t.Read("dst/ro.txt"), "kept");
    EXPECT_TRUE(GetFileAttributesW(t.Path("dst/ro.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(StatPath(t.Path("dst/ro.txt")).MtimeSec, kNew);
    EXPECT_EQ(Leftovers(dt.Destination), 0);
}

TEST_F(WinRunTest, ALinkToAFolderAtAFilesPlaceIsRefusedAndKept) {
    // dst\out is a link to a folder holding y.txt: made here when this user may make
    // links, else the test runner's tree\a\out -> other (Wine makes none itself).
    t.File("other/y.txt", "y", kOld);
    NString other = t.Path("other");
    if (test::MakeFolderLink(t.Path("dst/out"), other)) {
    } else if (const char* env = std::getenv("KESTRUNE_TEST_LINKS"); env && *env) {
        dt.Destination = JoinPath(FromUtf8(env), L"tree\\a");
        other = JoinPath(FromUtf8(env), L"other");
    } else {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    const DWORD attrs = GetFileAttributesW(JoinPath(dt.Destination, L"out").c_str());
    ASSERT_TRUE((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (attrs & FILE_ATTRIBUTE_DIRECTORY));
    const std::set<NString> before = Names(other);
    t.File("src/out", "a file", kNew);
    test::Search(h, dt.Source, dt.Destination);
    const int i = h.Find("out");
    ASSERT_GE(i, 0);
    h.List.SetChecked(static_cast<std::size_t>(i), true);
    const RunResult r = test::Execute(h, dt);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, JoinPath(dt.Destination, L"out"));
    EXPECT_EQ(GetFileAttributesW(JoinPath(dt.Destination, L"out").c_str()), attrs);
    EXPECT_EQ(Names(other), before);
    EXPECT_EQ(Leftovers(t.Path("dst")), 0);
}

// A folder below the destination root that is a link is not gone through: the copy into
// it is refused with the folder named, and the folder it leads to gets nothing.
TEST_F(WinRunTest, ALinkToAFolderBelowTheRootIsNotGoneThrough) {
    NString other = t.Path("other");
    t.Dir("other");
    if (test::MakeFolderLink(t.Path("dst/out"), other)) {
    } else if (const char* env = std::getenv("KESTRUNE_TEST_LINKS"); env && *env) {
        // Wine's links are made on the host and shared with the other link tests, and
        // Wine 8 answers for them unlike Windows: this case needs a link of its own.
        GTEST_SKIP() << "this system makes no folder link of the test's own";
    } else {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    const std::set<NString> before = Names(other);
    t.File("src/out/new.txt", "from the source", kNew);
    test::Search(h, dt.Source, dt.Destination);
    const int i = h.Find("out/new.txt");
    ASSERT_GE(i, 0);
    h.List.SetChecked(static_cast<std::size_t>(i), true);
    const RunResult r = test::Execute(h, dt);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, JoinPath(dt.Destination, L"out"));
    EXPECT_EQ(Names(other), before);
}

TEST_F(WinRunTest, ASparseSourceStaysSparse) {
    const NString src = t.Path("src/image");
    constexpr LONGLONG kSize = LONGLONG{64} << 20;
    {
        HANDLE file = CreateFileW(src.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD bytes = 0;
        const bool sparse =
            DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr);
        LARGE_INTEGER end;
        end.QuadPart = kSize;
        SetFilePointerEx(file, end, nullptr, FILE_BEGIN);
        SetEndOfFile(file);
        OVERLAPPED at{};
        at.Offset = 8u << 20;
        WriteFile(file, "data", 4, &bytes, &at);
        CloseHandle(file);
        if (!sparse || !(GetFileAttributesW(src.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE))
            GTEST_SKIP() << "this file system makes no sparse files (Wine reports none)";
    }
    const RunResult r = SearchTickAllAndRun();
    ASSERT_TRUE(r.Failures.Empty());
    const NString dst = t.Path("dst/image");
    EXPECT_TRUE(GetFileAttributesW(dst.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE);
    DWORD high = 0;
    const DWORD low = GetCompressedFileSizeW(dst.c_str(), &high);
    EXPECT_LT((static_cast<LONGLONG>(high) << 32) | low, LONGLONG{1} << 20)
        << "holes were written out";
    EXPECT_TRUE(t.Read("dst/image") == t.Read("src/image"));
    EXPECT_EQ(SearchAgain().Equal, 1);
}

TEST_F(WinRunTest, ASourceWrittenToWhileItIsCopiedIsAFailureAndTheOldDestinationStays) {
    t.File("src/log.txt", std::string(std::size_t{48} << 20, 'l'), kNew);
    t.File("dst/log.txt", "old", kOld);
    test::Search(h, dt.Source, dt.Destination);
    h.TickAll();
    // Another program keeps appending to the source, as to a log, all through the run.
    HANDLE writer = CreateFileW(t.Path("src/log.txt").c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    std::atomic<bool> over{false};
    std::atomic<int> appended{0};
    std::thread appender([&] {
        DWORD n = 0;
        while (!over) {
            if (WriteFile(writer, "+", 1, &n, nullptr)) ++appended;
            Sleep(1);
        }
    });
    const RunResult r = test::Execute(h, dt);
    over = true;
    appender.join();
    CloseHandle(writer);
    ASSERT_GT(appended.load(), 0);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("src/log.txt"));
    EXPECT_EQ(r.Failures.First[0].Reason, "The source file changed while it was copied");
    EXPECT_EQ(t.Read("dst/log.txt"), "old");
    EXPECT_EQ(Leftovers(dt.Destination), 0);
}

TEST_F(WinRunTest, DeleteRemovesHiddenFilesAndReportsAReadOnlyOne) {
    t.File("src/hidden.txt", "h", kNew);
    t.File("src/ro.txt", "r", kNew);
    t.File("src/sub/plain.txt", "p", kNew);
    ASSERT_TRUE(test::SetAttributesKept(t.Path("src/hidden.txt"),
                                        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(test::SetAttributesKept(t.Path("src/ro.txt"), FILE_ATTRIBUTE_READONLY));
    h.Answer = true;
    const RunResult r = SearchTickAllAndRun(1);
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 3);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("src/ro.txt"));
    EXPECT_FALSE(t.Exists("src/hidden.txt"));
    EXPECT_FALSE(t.Exists("src/sub/plain.txt"));
    EXPECT_TRUE(t.Exists("src/ro.txt"));
    EXPECT_TRUE(t.Exists("src/sub")) << "a folder is never deleted";
}

TEST_F(WinRunTest, ADeleteOfAFileInUseIsReported) {
    t.File("src/open.txt", "o", kNew);
    HANDLE held = CreateFileW(t.Path("src/open.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult r = SearchTickAllAndRun(1);
    CloseHandle(held);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("src/open.txt"));
    EXPECT_TRUE(t.Exists("src/open.txt"));
}

TEST_F(WinRunTest, CopyIntoADriveRoot) {
    test::TempTree target;
    test::SpareDrive spare(target.Root());
    if (spare.Drive().empty()) GTEST_SKIP() << "no spare drive letter can be made here";
    const NString& d = spare.Drive();
    t.File("src/top.txt", "top", kNew);
    t.File("src/a/b/deep.txt", "deep", kNew);
    dt.Destination = d;
    const RunResult r = SearchTickAllAndRun();
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(test::ReadFileAt(JoinPath(d, L"top.txt")), "top");
    EXPECT_EQ(test::ReadFileAt(JoinPath(d, L"a\\b\\deep.txt")), "deep");
    EXPECT_EQ(SearchAgain(), (SearchCounts{0, 0, 0, 2, 3}));
    EXPECT_EQ(Leftovers(d), 0);
    // The runner's drive is not a temporary folder: the test removes what it made.
    DeleteFileW(JoinPath(d, L"a\\b\\deep.txt").c_str());
    RemoveDirectoryW(JoinPath(d, L"a\\b").c_str());
    RemoveDirectoryW(JoinPath(d, L"a").c_str());
    DeleteFileW(JoinPath(d, L"top.txt").c_str());
}

TEST_F(WinRunTest, CopyAndDeleteBeyondMaxPath) {
    const NString part(60, L'q');
    NString folder = dt.Source;
    std::vector<NString> chain;
    for (int i = 0; i < 5; ++i) {
        chain.push_back(folder = JoinPath(folder, part));
        ASSERT_TRUE(CreateDirectoryW(test::Long(folder).c_str(), nullptr));
    }
    const NString file = JoinPath(folder, L"deep.txt");
    ASSERT_GT(JoinPath(dt.Destination, file.substr(dt.Source.size() + 1)).size(),
              static_cast<std::size_t>(MAX_PATH));
    test::WriteFileAt(test::Long(file), "deep", kNew);

    const RunResult copy = SearchTickAllAndRun();
    EXPECT_EQ(copy.Count, 1);
    EXPECT_TRUE(copy.Failures.Empty());
    const NString copied = JoinPath(dt.Destination, file.substr(dt.Source.size() + 1));
    EXPECT_EQ(test::ReadFileAt(test::Long(copied)), "deep");
    EXPECT_EQ(SearchAgain().Equal, 1);

    // Listed again against a missing destination, then deleted from the source.
    const NString copiedTo = dt.Destination;
    dt.Destination = t.Path("none");
    const RunResult del = SearchTickAllAndRun(1);
    EXPECT_EQ(del.Count, 1);
    EXPECT_TRUE(del.Failures.Empty());
    EXPECT_EQ(StatPath(file).Kind, FileKind::None);

    // TempTree cannot remove what the plain API cannot reach.
    for (const NString& root : {dt.Source, copiedTo}) {
        DeleteFileW(test::Long(JoinPath(root, file.substr(dt.Source.size() + 1))).c_str());
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            RemoveDirectoryW(test::Long(JoinPath(root, it->substr(dt.Source.size() + 1))).c_str());
    }
}

}  // namespace
}  // namespace kes
