// The copy and delete run on real trees, searched as the Search command does, with a
// recording host in the window's place taking Execute's steps around the job.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "InChild.h"
#endif

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>

#include "FileSystem.h"
#include "RecordingHost.h"
#include "TempTree.h"

namespace kes::test {

namespace fs = std::filesystem;

namespace {

using Events = std::vector<std::string>;

class CopyRunTest : public ::testing::Test {
  protected:
    CopyRunTest() {
        t.Dir("src");
        t.Dir("dst");
        dt.Source = t.Path("src");
        dt.Destination = t.Path("dst");
    }

    void SearchAndTickAll() {
        Search(h, dt.Source, dt.Destination);
        h.TickAll();
    }
    void Tick(const std::string& rel, bool on = true) {
        const int i = h.Find(rel);
        ASSERT_GE(i, 0) << rel;
        h.List.SetChecked(static_cast<std::size_t>(i), on);
    }
    RunResult Run() { return Execute(h, dt); }
    // Counts the checks of the stop token of one kind; from any thread.
    void CountChecks(RunCheck kind, std::function<void(int)> at = {}) {
        h.OnCheck = [this, kind, at](RunCheck where) {
            if (where != kind) return;
            const int n = ++checks;
            if (at) at(n);
        };
    }

    TempTree t;
    StoredSettings dt;
    RecordingHost h;
    std::atomic<int> checks{0};
};

const Events kCopyClosing = {
    "release", "disable CmbSelect", "disable BtnSelect", "disable BtnEnter", "mode 0", "unlock"};

Events Concat(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(CopyRunTest, CopyWithNothingTickedOnlySaysSo) {
    t.File("src/a", "a", kNew);
    Search(h, dt.Source, dt.Destination);
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Refused);
    EXPECT_EQ(h.Events, Events{"message"});
    EXPECT_EQ(h.Messages, std::vector<std::string>{kMsgNoCopySelected});
    EXPECT_FALSE(t.Exists("dst/a"));
}

TEST_F(CopyRunTest, AnEmptyListOnlySaysNothingIsTicked) {
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Refused);
    EXPECT_EQ(h.Messages, std::vector<std::string>{kMsgNoCopySelected});
}

TEST_F(CopyRunTest, DeleteWithNothingTickedAsksNothing) {
    t.File("src/a", "a", kNew);
    Search(h, dt.Source, dt.Destination);
    h.Mode = 1;
    Run();
    EXPECT_EQ(h.Events, Events{"message"});
    EXPECT_EQ(h.Messages, std::vector<std::string>{kMsgNoDeleteSelected});
    EXPECT_TRUE(t.Exists("src/a"));
}

TEST_F(CopyRunTest, DeleteAnsweredNoChangesNothing) {
    t.File("src/a", "a", kNew);
    SearchAndTickAll();
    h.Mode = 1;
    h.Answer = false;
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Refused);
    EXPECT_EQ(h.Events, Events{std::string("confirm ") + kMsgDeleteConfirm});
    EXPECT_EQ(h.Mode, 1);
    EXPECT_TRUE(t.Exists("src/a"));
}

TEST_F(CopyRunTest, CopiesTwoFoldersDeepIntoAMissingTreeAndRunsTheClosingSteps) {
    fs::remove(fs::path(t.Path("dst")));
    t.File("src/a/b/x.txt", "deep", kNew);
    SearchAndTickAll();
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 1);
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(t.Read("dst/a/b/x.txt"), "deep");
    EXPECT_EQ(StatPath(t.Path("dst/a/b/x.txt")).MtimeSec, kNew);
    EXPECT_EQ(h.Events,
              Concat({"lock", "start Ｃｏｐｙ処理中 aviCopyFiles", "count 1"}, kCopyClosing));
    // The list and its ticks are as they were.
    ASSERT_EQ(h.List.Count(), 1u);
    EXPECT_TRUE(h.List.Checked(0));
}

TEST_F(CopyRunTest, AFileInTheRootMakesNoFolder) {
    // With the destination root missing, only a file in a subfolder gets its folders made.
    fs::remove(fs::path(t.Path("dst")));
    t.File("src/root.txt", "r", kNew);
    t.File("src/sub/x.txt", "x", kNew);
    SearchAndTickAll();
    const RunResult r = Run();
    EXPECT_EQ(r.Count, 2);  // both attempted
    // The root file was attempted before any folder existed and failed for want of it,
    // or after sub's folders made the root exist; either way no folder was made for it.
    const bool rootFirst = h.Find("root.txt") < h.Find("sub/x.txt");
    if (rootFirst) {
        ASSERT_EQ(r.Failures.Total, 1u);
        EXPECT_EQ(r.Failures.First[0].Path, t.Path("dst/root.txt"));
        EXPECT_FALSE(t.Exists("dst/root.txt"));
    } else {
        EXPECT_TRUE(r.Failures.Empty());
        EXPECT_EQ(t.Read("dst/root.txt"), "r");
    }
    EXPECT_EQ(t.Read("dst/sub/x.txt"), "x");
}

TEST_F(CopyRunTest, AFileInTheRootGoesStraightIntoTheDestination) {
    t.File("src/root.txt", "r", kNew);
    SearchAndTickAll();
    const RunResult r = Run();
    EXPECT_EQ(r.Count, 1);
    EXPECT_EQ(t.Read("dst/root.txt"), "r");
    EXPECT_EQ(fs::path(t.Path("dst/root.txt")).parent_path(), fs::path(t.Path("dst")));
}

TEST_F(CopyRunTest, EqualStampsAreSkippedUncountedAndTheClosingStepsStillRun) {
    t.File("src/a", "a", kNew);
    t.File("src/b", "b", kNew);
    SearchAndTickAll();
    ASSERT_EQ(Run().Count, 2);
    h.Events.clear();
    // Run again with the same ticks: both are now equal.
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 0);
    EXPECT_EQ(h.Events, Concat({"lock", "start Ｃｏｐｙ処理中 aviCopyFiles"}, kCopyClosing));
}

TEST_F(CopyRunTest, ADestinationThatBecameNewerIsOverwrittenAllTheSame) {
    t.File("src/a", "source", kNew);
    t.File("dst/a", "dest", kOld);
    SearchAndTickAll();
    t.File("dst/a", "newer dest", kNew + 1000);
    const RunResult r = Run();
    EXPECT_EQ(r.Count, 1);
    EXPECT_EQ(t.Read("dst/a"), "source");
}

TEST_F(CopyRunTest, OnlyTickedEntriesAreCopied) {
    t.File("src/a", "a", kNew);
    t.File("src/b", "b", kNew);
    Search(h, dt.Source, dt.Destination);
    Tick("b");
    const RunResult r = Run();
    EXPECT_EQ(r.Count, 1);
    EXPECT_TRUE(t.Exists("dst/b"));
    EXPECT_FALSE(t.Exists("dst/a"));
}

TEST_F(CopyRunTest, FailuresAreCountedListedWithReasonsAndTheRunGoesOn) {
    t.File("src/a", "a", kNew);
    t.File("src/b", "b", kNew);
    t.File("src/c", "c", kNew);
    SearchAndTickAll();
    t.Dir("dst/b/in-the-way");  // a folder where the copy of b should go
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 3);  // the failed copy counts as processed
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("dst/b"));
    EXPECT_FALSE(r.Failures.First[0].Reason.empty());
    EXPECT_EQ(h.Streamed, r.Failures.First);
    EXPECT_EQ(t.Read("dst/a"), "a");
    EXPECT_EQ(t.Read("dst/c"), "c");
    // One message at the very end, after the closing steps.
    ASSERT_EQ(h.Messages.size(), 1u);
    EXPECT_EQ(h.Messages[0], FailuresMessage(r.Failures));
    EXPECT_EQ(h.Events.back(), "message");
    EXPECT_EQ(h.Events[h.Events.size() - 2], "unlock");
}

TEST_F(CopyRunTest, AFolderThatCannotBeMadeIsListedOnceForItsEntry) {
    t.File("src/a/x", "x", kNew);
    t.File("dst/a", "a file where the folder should be", kOld);
    SearchAndTickAll();
    const RunResult r = Run();
    EXPECT_EQ(r.Count, 1);
    ASSERT_EQ(r.Failures.Total, 1u);
    EXPECT_EQ(r.Failures.First[0].Path, t.Path("dst/a"));
    EXPECT_EQ(t.Read("dst/a"), "a file where the folder should be");
}

TEST_F(CopyRunTest, ASourceRemovedSinceTheSearchStopsTheRunAtItsEntry) {
    for (const char* n : {"1", "2", "3"}) t.File(std::string("src/d") + n + "/f", n, kNew);
    SearchAndTickAll();
    ASSERT_EQ(h.List.Count(), 3u);
    // The second entry in list order disappears.
    fs::remove(fs::path(t.Path("src")) / fs::path(h.List.Entries().RelPath(1)));
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::SourceMissing);
    EXPECT_EQ(r.Count, 1);
    EXPECT_TRUE(fs::exists(fs::path(t.Path("dst")) / fs::path(h.List.Entries().RelPath(0))));
    EXPECT_FALSE(fs::exists(fs::path(t.Path("dst")) / fs::path(h.List.Entries().RelPath(2))));
    // Released first, then the message; no closing steps, so Execute stays as it was.
    EXPECT_EQ(h.Events, Events({"lock", "start Ｃｏｐｙ処理中 aviCopyFiles", "count 1", "release",
                                "message", "unlock"}));
    EXPECT_EQ(h.Messages, std::vector<std::string>{kMsgCopySourceMissing});
    EXPECT_EQ(h.Mode, 0);
}

TEST_F(CopyRunTest, DeleteRemovesTheListedSourceFilesOnlyNeverAFolder) {
    t.File("src/top", "t", kNew);
    t.File("src/sub/only", "o", kNew);
    t.File("dst/top", "dest copy", kOld);
    SearchAndTickAll();
    h.Mode = 1;
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 2);
    EXPECT_FALSE(t.Exists("src/top"));
    EXPECT_FALSE(t.Exists("src/sub/only"));
    EXPECT_EQ(StatPath(t.Path("src/sub")).Kind, FileKind::Folder);  // emptied, kept
    EXPECT_EQ(t.Read("dst/top"), "dest copy");
    EXPECT_EQ(h.Events, Events({std::string("confirm ") + kMsgDeleteConfirm, "lock",
                                "start Ｄｅｌｅｔｅ処理中 aviDeleteFile", "count 1", "count 2",
                                "release", "disable CmbSelect", "disable BtnSelect",
                                "disable BtnEnter", "mode 0", "unlock"}));
}

TEST_F(CopyRunTest, DeleteAgainAfterAStopHaltsAtTheFirstFileAlreadyGone) {
    t.File("src/a", "a", kNew);
    t.File("src/b", "b", kNew);
    SearchAndTickAll();
    fs::remove(fs::path(t.Path("src")) / fs::path(h.List.Entries().RelPath(1)));
    h.Mode = 1;
    EXPECT_EQ(Run().Outcome, RunOutcome::SourceMissing);
    EXPECT_EQ(h.Messages.back(), kMsgDeleteSourceMissing);
    EXPECT_EQ(h.Mode, 1);  // the mode stays as chosen
    h.Messages.clear();
    const RunResult again = Run();
    EXPECT_EQ(again.Outcome, RunOutcome::SourceMissing);
    EXPECT_EQ(again.Count, 0);
    EXPECT_EQ(h.Messages, std::vector<std::string>{kMsgDeleteSourceMissing});
}

TEST_F(CopyRunTest, EndDuringTheRunStopsAfterTheFileBeingDone) {
    for (int i = 0; i < 5; ++i) t.File("src/f" + std::to_string(i), "x", kNew);
    SearchAndTickAll();
    h.OnCount = [&](int n) {
        if (n == 2) h.Stop.request_stop();
    };
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.Count, 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(t.Path("dst"))), {}), 2);
    // No closing steps, no release: the window goes with the program.
    EXPECT_EQ(h.Events, Events({"lock", "start Ｃｏｐｙ処理中 aviCopyFiles", "count 1", "count 2",
                                "unlock"}));
}

TEST_F(CopyRunTest, EndWorksDuringALongStretchOfSkippedEntries) {
    for (int i = 0; i < 20; ++i) t.File("src/f" + std::to_string(i), "x", kNew);
    SearchAndTickAll();
    ASSERT_EQ(Run().Count, 20);  // now every entry is equal
    h.Events.clear();
    CountChecks(RunCheck::Passing, [&](int n) {
        if (n == 3) h.Stop.request_stop();
    });
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Stopped);
    EXPECT_EQ(checks, 3);  // stopped at the check that saw End
    EXPECT_EQ(r.Count, 0);
}

TEST_F(CopyRunTest, TheRequestHoldsTheTickedEntriesOnly) {
    t.File("src/a", "a", kNew);
    t.File("src/b", "b", kNew);
    t.File("src/c", "c", kNew);
    Search(h, dt.Source, dt.Destination);
    Tick("b");
    EXPECT_EQ(h.Request(dt).Ticked,
              std::vector<std::size_t>{static_cast<std::size_t>(h.Find("b"))});
    CountChecks(RunCheck::Processed);
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Finished);
    EXPECT_EQ(r.Count, 1);
    EXPECT_EQ(checks, 1);  // one copy
    EXPECT_TRUE(t.Exists("dst/b"));
    EXPECT_FALSE(t.Exists("dst/a"));
}

// A file larger than one slice of a copy, so the stop token is read in the middle of it.
std::string LargeContent() {
    std::string s(static_cast<std::size_t>(kCopySlice) + (8u << 20), '\0');
    for (std::size_t i = 0; i < s.size(); i += 4096) s[i] = static_cast<char>('a' + i / 4096 % 26);
    return s;
}

#ifdef _WIN32
DWORD CALLBACK CountProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD, HANDLE, HANDLE, LPVOID calls) {
    ++*static_cast<int*>(calls);
    return PROGRESS_CONTINUE;
}
#endif

// Whether a copy can be cut into slices here. On Windows the slices are CopyFileExW's
// progress calls, which Wine 8 never makes.
bool SlicesCanBeSeen(const TempTree& t) {
#ifdef _WIN32
    WriteFileAt(t.Path("probe"), std::string(4u << 20, 'p'), kOld);
    int calls = 0;
    CopyFileExW(t.Path("probe").c_str(), t.Path("probe.copy").c_str(), CountProgress, &calls,
                nullptr, 0);
    fs::remove(fs::path(t.Path("probe")));
    fs::remove(fs::path(t.Path("probe.copy")));
    return calls > 0;
#else
    (void)t;
    return true;
#endif
}

bool AnyTempBelow(const NString& root) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(root)))
        if (IsCopyTempName(e.path().filename().native())) return true;
    return false;
}

TEST_F(CopyRunTest, EndInTheMiddleOfALargeFileDropsItsCopyAndKeepsTheDestination) {
    if (!SlicesCanBeSeen(t)) GTEST_SKIP() << "this system's CopyFileExW never reports its progress";
    t.File("src/big", LargeContent(), kNew);
    t.File("dst/big", "old", kOld);
    SearchAndTickAll();
    CountChecks(RunCheck::Slice, [&](int n) {
        if (n == 1) h.Stop.request_stop();
    });
    const RunResult r = Run();
    EXPECT_EQ(r.Outcome, RunOutcome::Stopped);
    EXPECT_EQ(checks, 1);  // inside the file: the stop came before its end
    EXPECT_EQ(r.Count, 0);
    EXPECT_EQ(t.Read("dst/big"), "old");
    EXPECT_EQ(StatPath(t.Path("dst/big")).MtimeSec, kOld);
    EXPECT_FALSE(AnyTempBelow(t.Path("dst")));
    EXPECT_EQ(h.Events, Events({"lock", "start Ｃｏｐｙ処理中 aviCopyFiles", "unlock"}));
}

// What happens to the source while it is being copied, between two slices.
struct SourceChange {
    const char* Name;
    std::function<void(const NString&)> Apply;
};

TEST_F(CopyRunTest, ASourceThatChangesDuringItsCopyIsAFailureAndTheOldDestinationStays) {
    if (!SlicesCanBeSeen(t)) GTEST_SKIP() << "this system's CopyFileExW never reports its progress";
    const std::string content = LargeContent();
    const std::vector<SourceChange> changes = {
        {"truncated", [](const NString& p) { fs::resize_file(fs::path(p), 1000); }},
        {"grown", [&](const NString& p) { fs::resize_file(fs::path(p), content.size() + 5000); }},
        {"rewritten, same size, new time",
         [&](const NString& p) { WriteFileAt(p, std::string(content.size(), 'z'), kNew + 10); }},
    };
    for (const SourceChange& c : changes) {
        SCOPED_TRACE(c.Name);
        t.File("src/f", content, kNew);
        t.File("src/g", "g", kNew);
        t.File("dst/f", "old", kOld);
        fs::remove(fs::path(t.Path("dst/g")));
        SearchAndTickAll();
        ASSERT_EQ(h.Find("f"), 0);
        checks = 0;
        h.Streamed.clear();
        CountChecks(RunCheck::Slice, [&](int n) {
            if (n == 1) c.Apply(t.Path("src/f"));
        });
        const RunResult r = Run();
        EXPECT_EQ(r.Outcome, RunOutcome::Finished);
        EXPECT_EQ(r.Count, 2);
        ASSERT_EQ(r.Failures.Total, 1u);
        EXPECT_EQ(r.Failures.First[0].Path, t.Path("src/f"));
        EXPECT_FALSE(r.Failures.First[0].Reason.empty());
        EXPECT_EQ(t.Read("dst/f"), "old");
        EXPECT_EQ(StatPath(t.Path("dst/f")).MtimeSec, kOld);
        EXPECT_EQ(t.Read("dst/g"), "g");  // the run went on
        EXPECT_FALSE(AnyTempBelow(t.Path("dst")));
    }
}

// A folder made only for a copy that then failed is taken back once empty; one that was
// there before the run stays, and so does one another copy went into.
TEST_F(CopyRunTest, AFolderMadeOnlyForAFailedCopyIsRemovedAndOneThatWasThereStays) {
    if (!SlicesCanBeSeen(t)) GTEST_SKIP() << "this system's CopyFileExW never reports its progress";
    const std::string content = LargeContent();
    // The copy of new/sub/f fails: its source shrinks while its copy is under way.
    auto runWithFFailing = [&] {
        t.File("src/new/sub/f", content, kNew);
        SearchAndTickAll();
        h.OnCheck = [&](RunCheck where) {
            if (where != RunCheck::Slice) return;
            std::error_code ec;
            for (auto it = fs::directory_iterator(fs::path(t.Path("dst/new/sub")), ec);
                 !ec && it != fs::directory_iterator(); it.increment(ec))
                if (IsCopyTempName(it->path().filename().native()))
                    fs::resize_file(fs::path(t.Path("src/new/sub/f")), 1000);
        };
        const RunResult r = Run();
        h.OnCheck = nullptr;
        EXPECT_EQ(r.Outcome, RunOutcome::Finished);
        EXPECT_EQ(r.Failures.Total, 1u);
        if (!r.Failures.Empty()) {
            EXPECT_EQ(r.Failures.First[0].Path, t.Path("src/new/sub/f"));
        }
    };
    struct Case {
        const char* Name;
        std::vector<std::string> There;  // destination folders there before the run
        std::vector<std::string> Gone;   // made for the failed copy, then taken back
    };
    const std::vector<Case> cases = {
        {"both made", {}, {"dst/new", "dst/new/sub"}},
        {"the upper one there", {"dst/new"}, {"dst/new/sub"}},
        {"both there", {"dst/new", "dst/new/sub"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(fs::path(t.Path("dst/new")));
        for (const std::string& d : c.There) t.Dir(d);
        runWithFFailing();
        for (const std::string& d : c.There) EXPECT_TRUE(t.Exists(d)) << d;
        for (const std::string& d : c.Gone) EXPECT_FALSE(t.Exists(d)) << d;
    }
    // A folder holding a copy that went in stays, while its failed sibling's goes.
    fs::remove_all(fs::path(t.Path("dst/new")));
    t.File("src/new/g", "g", kNew);
    runWithFFailing();
    EXPECT_EQ(t.Read("dst/new/g"), "g");
    EXPECT_FALSE(t.Exists("dst/new/sub"));
}

#ifndef _WIN32
// New folders, the destination root among them, take their source folder's mode whatever
// the umask: a private folder stays private, a group's stays the group's.
TEST_F(CopyRunTest, NewFoldersArriveWithTheirSourceFoldersModeUnderAnyUmask) {
    struct Case {
        const char* Rel;
        mode_t Mode;
    };
    const Case folders[] = {{"", 0750},
                            {"private", 0700},
                            {"private/group", 0750},
                            {"open", 0755},
                            {"open/shared", 0777}};
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        fs::remove_all(fs::path(t.Path("dst")));
        for (const Case& c : folders) {
            const std::string rel = c.Rel[0] ? std::string("src/") + c.Rel : "src";
            t.File(rel + "/f", "f", kNew);
        }
        for (const Case& c : folders) {
            const std::string rel = c.Rel[0] ? std::string("src/") + c.Rel : "src";
            ASSERT_EQ(::chmod(t.Path(rel).c_str(), c.Mode), 0);
        }
        const mode_t old = ::umask(mask);
        SearchAndTickAll();
        const RunResult r = Run();
        ::umask(old);
        EXPECT_TRUE(r.Failures.Empty());
        for (const Case& c : folders) {
            const std::string rel = c.Rel[0] ? std::string("dst/") + c.Rel : "dst";
            struct stat st;
            ASSERT_EQ(::stat(t.Path(rel).c_str(), &st), 0) << rel;
            EXPECT_EQ(st.st_mode & 07777, c.Mode) << rel;
            EXPECT_EQ(t.Read(rel + "/f"), "f");
        }
    }
}
#endif

// The leftovers of a killed run go from each folder the run writes into, the deep one
// among them, before its copies; folders it writes nothing to are not looked into.
TEST_F(CopyRunTest, LeftoversOfAKilledRunGoFromTheFoldersTheRunWritesInto) {
    t.File("src/top.txt", "t", kNew);
    t.File("src/a/b/c/d/e/deep.txt", "d", kNew);
    const std::vector<std::string> gone = {"dst/" + ToUtf8(NewCopyTempName()),
                                           "dst/a/b/c/d/e/" + ToUtf8(NewCopyTempName())};
    const std::vector<std::string> kept = {"dst/a/" + ToUtf8(NewCopyTempName()),
                                           "dst/z/" + ToUtf8(NewCopyTempName())};
    for (const auto& l : gone) t.File(l, "partial", kOld);
    for (const auto& l : kept) t.File(l, "partial", kOld);
    t.File("dst/.kestrune-notours.tmp", "user's", kOld);
    t.File("dst/a/b/c/d/e/kept.txt", "user's", kOld);
    SearchAndTickAll();
    const RunResult r = Run();
    EXPECT_TRUE(r.Failures.Empty());
    EXPECT_EQ(t.Read("dst/top.txt"), "t");
    EXPECT_EQ(t.Read("dst/a/b/c/d/e/deep.txt"), "d");
    for (const auto& l : gone) EXPECT_FALSE(t.Exists(l)) << l;
    for (const auto& l : kept) EXPECT_EQ(t.Read(l), "partial") << l;
    EXPECT_EQ(t.Read("dst/.kestrune-notours.tmp"), "user's");
    EXPECT_EQ(t.Read("dst/a/b/c/d/e/kept.txt"), "user's");
}

TEST_F(CopyRunTest, ADeleteRunLeavesTheDestinationAlone) {
    t.File("src/a", "a", kNew);
    const std::string leftover = "dst/sub/" + ToUtf8(NewCopyTempName());
    t.File(leftover, "partial", kOld);
    SearchAndTickAll();
    h.Mode = 1;
    EXPECT_EQ(Run().Outcome, RunOutcome::Finished);
    EXPECT_TRUE(t.Exists(leftover));
}

#ifndef _WIN32
// What a run meets at a ticked source changed since the search: only a file that is not
// there stops the run, and the run names it; a stamp that cannot be taken for any other
// reason is that file's failure and the run goes on. In both modes.
TEST(CopyRunStamps, OnlyASourceReallyGoneStopsTheRunInEitherMode) {
    struct Case {
        const char* what;
        std::function<void(const NString& file, const NString& folder)> change;
        bool stops;
    };
    const Case cases[] = {
        {"removed", [](const NString& f, const NString&) { fs::remove(fs::path(f)); }, true},
        {"its folder is a file now",
         [](const NString&, const NString& d) {
             fs::remove_all(fs::path(d));
             WriteFileAt(d, "a file", kOld);
         },
         true},
        {"a link to itself (ELOOP)",
         [](const NString& f, const NString&) {
             fs::remove(fs::path(f));
             fs::create_symlink(fs::path(f).filename(), fs::path(f));
         },
         false},
    };
    for (const int mode : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode ? "delete, " : "copy, ") + c.what);
            TempTree t;
            for (const char* n : {"a", "b", "c"}) t.File(std::string("src/") + n + "/f", n, kNew);
            t.Dir("dst");
            StoredSettings dt;
            dt.Source = t.Path("src");
            dt.Destination = t.Path("dst");
            RecordingHost h;
            Search(h, dt.Source, dt.Destination);
            h.TickAll();
            h.Mode = mode;
            ASSERT_EQ(h.List.Count(), 3u);
            const NString rel(h.List.Entries().RelPath(1));
            const NString file = JoinPath(dt.Source, rel);
            c.change(file, FolderPart(file));
            const RunResult r = Execute(h, dt);
            const NString first =
                JoinPath(mode ? dt.Source : dt.Destination, NString(h.List.Entries().RelPath(0)));
            const NString last =
                JoinPath(mode ? dt.Source : dt.Destination, NString(h.List.Entries().RelPath(2)));
            // The first entry was done either way.
            EXPECT_EQ(StatPath(first).Kind, mode ? FileKind::None : FileKind::File);
            if (c.stops) {
                EXPECT_EQ(r.Outcome, RunOutcome::SourceMissing);
                EXPECT_EQ(r.Count, 1);
                EXPECT_EQ(r.MissingSource, file);
                EXPECT_EQ(r.Failures.Total, 0u);
                EXPECT_EQ(StatPath(last).Kind, mode ? FileKind::File : FileKind::None);
            } else {
                EXPECT_EQ(r.Outcome, RunOutcome::Finished);
                EXPECT_EQ(r.Count, 3);
                ASSERT_EQ(r.Failures.Total, 1u);
                EXPECT_EQ(r.Failures.First[0].Path, file);
                EXPECT_EQ(r.Failures.First[0].Reason, SystemErrorText(ELOOP));
                EXPECT_EQ(StatPath(last).Kind, mode ? FileKind::None : FileKind::File);
            }
        }
    }
}

// A file too large for the destination (EFBIG; here the process's file size limit, as
// FAT32 answers over 4 GiB) fails alone, named, with no temporary file left; it is
// neither out of space (nothing is staged again) nor a stop.
TEST(CopyRunLimits, AFileTooLargeForTheDestinationFailsAloneAndLeavesNothing) {
    TempTree t;
    t.File("src/a", "a", kNew);
    t.File("src/big", std::string(256 * 1024, 'b'), kNew);
    t.File("src/sub/big", std::string(256 * 1024, 'c'), kNew);
    t.File("src/z", "z", kNew);
    t.Dir("dst");
    StoredSettings dt;
    dt.Source = t.Path("src");
    dt.Destination = t.Path("dst");
    const std::string got = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit rl = {64 * 1024, 64 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return std::string("no limit");
        RecordingHost h;
        Search(h, dt.Source, dt.Destination);
        h.TickAll();
        const RunResult r = Execute(h, dt);
        std::string out = "outcome " + std::to_string(static_cast<int>(r.Outcome)) + " count " +
                          std::to_string(r.Count) + "\n";
        std::set<std::string> failures;
        for (const FileFailure& f : r.Failures.First)
            failures.insert(ToUtf8(f.Path) + ": " + f.Reason);
        for (const std::string& f : failures) out += f + "\n";
        return out;
    });
    EXPECT_EQ(got, "outcome " + std::to_string(static_cast<int>(RunOutcome::Finished)) +
                       " count 4\n" + ToUtf8(t.Path("dst/big")) + ": " + SystemErrorText(EFBIG) +
                       "\n" + ToUtf8(t.Path("dst/sub/big")) + ": " + SystemErrorText(EFBIG) + "\n");
    EXPECT_EQ(t.Read("dst/a"), "a");
    EXPECT_EQ(t.Read("dst/z"), "z");
    EXPECT_FALSE(t.Exists("dst/big"));
    EXPECT_FALSE(t.Exists("dst/sub/big"));
    EXPECT_FALSE(AnyTempBelow(t.Path("dst")));
}
#endif

TEST(FailuresMessage, ListsTheFirstTwentyAndHowManyInAll) {
    RunFailures f;
    for (int i = 0; i < 25; ++i)
        f.Add({FromUtf8("/d/f" + std::to_string(i)), "No space left on device"});
    EXPECT_EQ(f.Total, 25u);
    ASSERT_EQ(f.First.size(), 20u);
    const std::string text = FailuresMessage(f);
    EXPECT_EQ(text.rfind("処理できなかったファイルが 25 件あります！！", 0), 0u);
    EXPECT_NE(text.find("/d/f0\n　No space left on device"), std::string::npos);
    EXPECT_NE(text.find("/d/f19\n"), std::string::npos);
    EXPECT_EQ(text.find("/d/f20"), std::string::npos);
    EXPECT_NE(text.find("ほか 5 件"), std::string::npos);
}

TEST(FailuresMessage, AShortListHasNoRemainder) {
    RunFailures f;
    f.Add({FromUtf8("x"), "Permission denied"});
    EXPECT_EQ(FailuresMessage(f),
              "処理できなかったファイルが 1 件あります！！\n\nx\n　Permission denied");
    EXPECT_EQ(FailuresMessage(f).find('\r'), std::string::npos);
}

}  // namespace

}  // namespace kes::test
