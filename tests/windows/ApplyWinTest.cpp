// The copy and delete run on Windows' own file system: attributes, files in use,
// drive roots, paths past MAX_PATH, names in other case, and what is left behind.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// A batch large enough to be put in place several renames at a time, staged on several
// threads: names the destination takes for one (f007.txt and F007.txt, in sub or SUB)
// are renamed in list order whatever shard they are in, so the first of each pair
// reaches the file and the second fails as folding onto it. A name a folder took fails
// as taken, and so does its pair. The failures come in list order, and no temporary file
// is left.
TEST_F(WinRunTest, ABatchRenamedSeveralAtATimeKeepsListOrderForNamesThatFoldTogether) {
    constexpr int kPairs = 200;
    constexpr int kTakenPair = 77;  // its first name is a folder in the destination
    struct Item {
        std::string Src, Dst;
    };
    std::vector<Item> items;
    auto name = [](char first, int k) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%c%03d.txt", first, k);
        return std::string(buf);
    };
    // Pair k: into dst or into sub (its second name through SUB); the lower-case
    // name first in even pairs, the upper-case one first in odd pairs.
    std::map<std::string, std::string> landed;  // by destination name as listed, its content
    std::vector<std::pair<std::uint64_t, std::string>> expected;  // tag, reason
    for (int k = 0; k < kPairs; ++k) {
        const bool inSub = k % 3 == 0;
        const char firstLetter = k % 2 ? 'F' : 'f';
        const char secondLetter = k % 2 ? 'f' : 'F';
        for (int half = 0; half < 2; ++half) {
            const std::string folder = !inSub ? "dst/" : half == 0 ? "dst/sub/" : "dst/SUB/";
            const std::string n = name(half == 0 ? firstLetter : secondLetter, k);
            const std::string src = "src/s" + std::to_string(items.size()) + ".txt";
            const std::string content = "item " + std::to_string(items.size()) + " of pair " +
                                        std::to_string(k) + std::string(half + 1, '+');
            t.File(src, content, kNew + k);
            const std::uint64_t tag = items.size();
            if (k == kTakenPair)
                expected.emplace_back(tag, kNameTakenReason);
            else if (half == 1)
                expected.emplace_back(tag, kFoldedNameReason);
            else
                landed[(inSub ? "dst/sub/" : "dst/") + n] = content;
            items.push_back({src, folder + n});
        }
    }
    ASSERT_EQ(items.size(), 2u * kPairs);
    t.Dir("dst/sub");
    const std::string taken =
        (kTakenPair % 3 == 0 ? "dst/sub/" : "dst/") + name(kTakenPair % 2 ? 'F' : 'f', kTakenPair);
    t.Dir(taken);

    SafeCopy copier(dt.Destination, dt.Source);
    std::vector<StagedCopy> staged(items.size());
    std::vector<SafeCopy::StageResult> results(items.size());
    {
        constexpr std::size_t kStagers = 4;
        std::vector<std::thread> stagers;
        for (std::size_t j = 0; j < kStagers; ++j) {
            stagers.emplace_back([&, j] {
                StageScratch scratch;
                for (std::size_t i = j; i < items.size(); i += kStagers)
                    results[i] =
                        copier.StageApart(t.Path(items[i].Src), t.Path(items[i].Dst), scratch,
                                          staged[i], {}, nullptr, Placing::NewOnly);
            });
        }
        for (std::thread& s : stagers) s.join();
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        ASSERT_TRUE(results[i].Result) << results[i].Result.Failure().Reason;
        ASSERT_FALSE(staged[i].Empty());
        copier.Keep(std::move(staged[i]), i);
    }
    ASSERT_EQ(copier.Pending(), items.size());
    EXPECT_EQ(Leftovers(dt.Destination), static_cast<int>(items.size()));
    copier.StartCommit();
    const std::vector<PlacingFailure> failures = copier.Collect();

    std::vector<std::pair<std::uint64_t, std::string>> got;
    for (const PlacingFailure& f : failures) {
        ASSERT_LT(f.Tag, items.size());
        got.emplace_back(f.Tag, f.Failure.Reason);
        EXPECT_EQ(f.Failure.Path, t.Path(items[f.Tag].Dst));
    }
    EXPECT_EQ(got, expected);
    for (const auto& [dst, content] : landed) EXPECT_EQ(t.Read(dst), content) << dst;
    // Under its own name, the one listed first; one file per pair.
    std::set<NString> top{L"sub"}, sub;
    for (const auto& [dst, content] : landed) {
        const bool inSub = dst.rfind("dst/sub/", 0) == 0;
        (inSub ? sub : top).insert(FromUtf8(dst.substr(inSub ? 8 : 4)));
    }
    (kTakenPair % 3 == 0 ? sub : top).insert(FromUtf8(taken.substr(taken.rfind('/') + 1)));
    EXPECT_EQ(Names(dt.Destination), top);
    EXPECT_EQ(Names(t.Path("dst/sub")), sub);
    EXPECT_EQ(Leftovers(dt.Destination), 0);
}

// What stands at a copy's name, and the source itself, decide where a copy fails: one
// that replaces is refused at its stage by a folder or a read-only file at its name, one
// listed as new only at its rename; a source that is a folder or is missing fails at its
// stage with the system's reason. None leaves anything behind or changes the destination.
TEST_F(WinRunTest, WhereACopyFailsAndWhy) {
    t.File("src/a.txt", "new", kNew);
    t.Dir("src/folder");
    t.Dir("dst/dir.txt");
    t.File("dst/old.txt", "old", kOld);
    t.File("dst/ro.txt", "old", kOld);
    ASSERT_TRUE(test::SetAttributesKept(t.Path("dst/ro.txt"), FILE_ATTRIBUTE_READONLY));
    struct Case {
        const char* Src;
        const char* Dst;
        Placing How;
        bool AtStage;         // else at the rename
        const char* FailsOn;  // the path the failure names
        DWORD Error;          // its system error, or 0 for...
        const char* Reason;   // ...this reason of the run
    };
    const Case cases[] = {
        {"src/folder", "dst/folder", Placing::Replace, true, "src/folder", ERROR_ACCESS_DENIED,
         nullptr},
        {"src/folder", "dst/folder", Placing::NewOnly, true, "src/folder", ERROR_ACCESS_DENIED,
         nullptr},
        {"src/none.txt", "dst/none.txt", Placing::NewOnly, true, "src/none.txt",
         ERROR_FILE_NOT_FOUND, nullptr},
        {"src/a.txt", "dst/dir.txt", Placing::Replace, true, "dst/dir.txt", ERROR_ACCESS_DENIED,
         nullptr},
        {"src/a.txt", "dst/ro.txt", Placing::Replace, true, "dst/ro.txt", ERROR_ACCESS_DENIED,
         nullptr},
        {"src/a.txt", "dst/dir.txt", Placing::NewOnly, false, "dst/dir.txt", 0, kNameTakenReason},
        {"src/a.txt", "dst/old.txt", Placing::NewOnly, false, "dst/old.txt", 0, kNameTakenReason},
        {"src/a.txt", "dst/OLD.TXT", Placing::NewOnly, false, "dst/OLD.TXT", 0, kNameTakenReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Src) + " -> " + c.Dst);
        const std::string reason =
            c.Reason ? std::string(c.Reason) : FailureOf(t.Path(c.FailsOn), c.Error).Reason;
        SafeCopy copier(dt.Destination, dt.Source);
        StageScratch scratch;
        StagedCopy copy;
        const SafeCopy::StageResult r =
            copier.StageApart(t.Path(c.Src), t.Path(c.Dst), scratch, copy, {}, nullptr, c.How);
        std::vector<PlacingFailure> failures;
        if (c.AtStage) {
            ASSERT_FALSE(r.Result);
            EXPECT_EQ(r.Result.Failure(), (FileFailure{t.Path(c.FailsOn), reason}));
            EXPECT_TRUE(copy.Empty());
        } else {
            ASSERT_TRUE(r.Result) << r.Result.Failure().Reason;
            copier.Keep(std::move(copy), 5);
            failures = copier.Commit();
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].Tag, 5u);
            EXPECT_EQ(failures[0].Failure, (FileFailure{t.Path(c.FailsOn), reason}));
        }
        EXPECT_EQ(Leftovers(t.Root()), 0);
        EXPECT_EQ(Names(dt.Destination), (std::set<NString>{L"dir.txt", L"old.txt", L"ro.txt"}));
        EXPECT_EQ(t.Read("dst/old.txt"), "old");
        EXPECT_EQ(t.Read("dst/ro.txt"), "old");
        EXPECT_EQ(Names(t.Path("dst/dir.txt")), std::set<NString>{});
    }
}

// The handles this process has open, asked of each handle value in turn: Wine answers
// GetProcessHandleCount with nothing. A small process's handles are all below the bound.
std::size_t OpenHandles() {
    std::size_t n = 0;
    for (std::uintptr_t v = 4; v < (std::uintptr_t{1} << 16); v += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(v), &flags)) ++n;
    }
    return n;
}

// The folders down to a staged copy are held while some staged copy needs them, and the
// copies staged into one folder share that chain, whatever scratch staged them: each
// holds its own temporary file and nothing more. Once the last of them is put in place,
// every handle is let go.
TEST_F(WinRunTest, CopiesStagedIntoOneFolderShareItsHeldFoldersUntilTheLastIsPutInPlace) {
    constexpr std::size_t kCopies = 5;
    constexpr std::size_t kLevels = 3;  // x, y and z below the root
    t.Dir("dst/x/y/z");
    t.File("src/warm.txt", "w", kNew);
    for (std::size_t i = 0; i < kCopies; ++i)
        t.File("src/c" + std::to_string(i) + ".txt", std::to_string(i), kNew);
    SafeCopy copier(dt.Destination, dt.Source);
    // The first copy of a run clears leftovers and may leave the system's own handles.
    ASSERT_TRUE(copier.Copy(t.Path("src/warm.txt"), t.Path("dst/warm.txt")));
    const std::size_t before = OpenHandles();
    ASSERT_GT(before, 0u);
    for (std::size_t i = 0; i < kCopies; ++i) {
        const std::string n = "c" + std::to_string(i) + ".txt";
        StageScratch scratch;  // of its own, and gone after the stage
        StagedCopy copy;
        const SafeCopy::StageResult r =
            copier.StageApart(t.Path("src/" + n), t.Path("dst/x/y/z/" + n), scratch, copy);
        ASSERT_TRUE(r.Result) << r.Result.Failure().Reason;
        copier.Keep(std::move(copy), i);
    }
    EXPECT_EQ(OpenHandles() - before, kCopies + kLevels);
    EXPECT_TRUE(copier.Commit().empty());
    EXPECT_EQ(OpenHandles(), before);
    for (std::size_t i = 0; i < kCopies; ++i) {
        const std::string n = "c" + std::to_string(i) + ".txt";
        EXPECT_EQ(t.Read("dst/x/y/z/" + n), std::to_string(i));
    }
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
