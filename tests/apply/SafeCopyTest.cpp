// The run's file operations on real files: crash-safe copy, folder making, delete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

#include "FileSystem.h"
#include "SafeCopy.h"
#include "TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kes::test {

namespace fs = std::filesystem;

namespace {

// Gives bare names without their folder, in a set because a directory is listed in no fixed order.
// A folder that cannot be opened throws, and gtest reports that as a failed test.
std::set<NString> Names(const NString& folder) {
    std::set<NString> out;
    for (const auto& e : fs::directory_iterator(fs::path(folder)))
        out.insert(e.path().filename().native());
    return out;
}

// Judges by name alone, so a link, a FIFO or a folder with such a name counts as much as a regular
// file. It does not go into subfolders: a test that writes into several has to ask for each.
bool HasTemp(const NString& folder) {
    for (const NString& n : Names(folder))
        if (IsCopyTempName(n)) return true;
    return false;
}

TEST(SafeCopy, CopiesIntoAnEmptyPlaceWithContentAndLastWriteTime) {
    TempTree t;
    t.File("src/a.txt", "hello", kNew);
    // Adds a fraction to the same second, so that a copy carrying whole seconds alone would fail
    // the nanosecond check below.
    t.SetMtime("src/a.txt", kNew, 123456789);
    t.Dir("dst");
    SafeCopy copy;
    EXPECT_EQ(copy.Copy(t.Path("src/a.txt"), t.Path("dst/a.txt")), FileResult{});
    EXPECT_TRUE(copy.Flush().empty());
    EXPECT_EQ(t.Read("dst/a.txt"), "hello");
    const FileInfo info = StatPath(t.Path("dst/a.txt"));
    EXPECT_EQ(info.MtimeSec, kNew);
#ifndef _WIN32
    EXPECT_EQ(info.MtimeNsec, 123456789);  // Windows keeps 100 ns steps
#endif
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopy, ReplacesAnOlderFileWhole) {
    TempTree t;
    t.File("src/a.txt", "new", kNew);
    // The old content is the longer one on purpose: writing over it in place without cutting it
    // off would leave "new old and longer content".
    t.File("dst/a.txt", "the old and longer content", kOld);
    SafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a.txt"), t.Path("dst/a.txt")), FileResult{});
    EXPECT_EQ(t.Read("dst/a.txt"), "new");
    EXPECT_EQ(StatPath(t.Path("dst/a.txt")).MtimeSec, kNew);
    // Compares the whole listing, so a file left behind under any name would show, not just one
    // that IsCopyTempName knows.
    EXPECT_EQ(Names(t.Path("dst")), std::set<NString>{KES_N("a.txt")});
}

TEST(SafeCopy, EmptyAndLargerThanOneBufferFilesArriveExact) {
    TempTree t;
    // The 17 bytes beyond 3 MiB keep the size off any round buffer size, so the last read comes
    // back short.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // The first term repeats after 256 bytes; the second shifts the pattern by one for each 4 KiB
    // block. Byte 0 is 0, byte 4096 is 28673, which is 1 in the low eight bits, and byte 8192 ends
    // up as 2. Blocks less than 1 MiB apart therefore differ, and a lost or swapped one is seen.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    t.File("src/big", big, kNew);
    t.File("src/empty", "", kNew);
    t.Dir("dst");
    SafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/big"), t.Path("dst/big")), FileResult{});
    ASSERT_EQ(copy.Copy(t.Path("src/empty"), t.Path("dst/empty")), FileResult{});
    EXPECT_EQ(t.Read("dst/big"), big);
    EXPECT_TRUE(t.Exists("dst/empty"));
    EXPECT_EQ(t.Read("dst/empty"), "");
}

TEST(SafeCopy, AMissingSourceIsReportedWithItsPathAndNothingIsLeft) {
    TempTree t;
    t.File("dst/a.txt", "old", kOld);
    SafeCopy copy;
    // Nothing has made src, so the file and its folder are both missing. The failure has to name
    // the source, since a caller reads from the path which side went wrong.
    const FileResult r = copy.Copy(t.Path("src/a.txt"), t.Path("dst/a.txt"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.Failure().Path, t.Path("src/a.txt"));
    EXPECT_FALSE(r.Failure().Reason.empty());
    EXPECT_EQ(t.Read("dst/a.txt"), "old");
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopy, AFolderAtTheDestinationNameIsNotReplaced) {
    TempTree t;
    t.File("src/a", "data", kNew);
    // A file inside makes dst/a a folder with content, so a wrong replacement would show twice: in
    // the missing failure and in the lost file.
    t.File("dst/a/inside", "kept", kOld);
    SafeCopy copy;
    const FileResult r = copy.Copy(t.Path("src/a"), t.Path("dst/a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.Failure().Path, t.Path("dst/a"));
    EXPECT_EQ(t.Read("dst/a/inside"), "kept");
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopy, AMissingDestinationFolderIsReportedNotMade) {
    TempTree t;
    t.File("src/a", "data", kNew);
    SafeCopy copy;
    // Copy leaves making folders to MakeFolders and MakeFoldersBelow, which have to run first. The
    // failure names the file that was to be written, not the folder that is missing.
    const FileResult r = copy.Copy(t.Path("src/a"), t.Path("dst/a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.Failure().Path, t.Path("dst/a"));
    EXPECT_FALSE(t.Exists("dst"));
}

TEST(SafeCopy, LeftoversOfAKilledRunGoWhenTheFolderIsNextWritten) {
    TempTree t;
    t.File("src/a", "data", kNew);
    // The name carries this process as its owner, and this process is still running. The file has
    // to go all the same, because nobody holds a lock on it;
    // ATempFileThatARunningCopyHoldsIsLeftAlone shows the opposite case.
    const NString leftover = NewCopyTempName();
    t.Dir("dst");
    WriteFileAt(JoinPath(t.Path("dst"), leftover), "partial", kOld);
    // Names that only look like ours stay.
    const std::vector<std::string> lookalikes = {
        ".kestrune-abc.tmp", ".kestrune-0123456789ABCDEF.tmp", "x.kestrune-0123456789abcdef.tmp",
        ".kestrune-0123456789abcdef.tmpx", "kestrune-0123456789abcdef.tmp"};
    // The five names break the form in turn: too few digits, upper-case digits, text before the
    // dot, text after the ending, and no leading dot. Deleting any of them would destroy a user's
    // file.
    for (const auto& n : lookalikes) t.File("dst/" + n, "user's", kOld);
    // Another folder's leftover is not touched by a copy into dst.
    t.Dir("other");
    WriteFileAt(JoinPath(t.Path("other"), leftover), "partial", kOld);

    SafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), FileResult{});
    EXPECT_FALSE(fs::exists(fs::path(JoinPath(t.Path("dst"), leftover))));
    for (const auto& n : lookalikes) EXPECT_EQ(t.Read("dst/" + n), "user's") << n;
    EXPECT_TRUE(fs::exists(fs::path(JoinPath(t.Path("other"), leftover))));
}

TEST(SafeCopy, TempNamesAreRecognisedExactly) {
    const NString a = NewCopyTempName();
    const NString b = NewCopyTempName();
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsCopyTempName(a));
    // The sum is 10 for ".kestrune-", 16 random-looking digits, then a hyphen with 16, a hyphen
    // with 8, a hyphen with 16, and 4 for ".tmp": 10 + 16 + 17 + 9 + 17 + 4 = 73.
    EXPECT_EQ(a.size(), 73u);  // still short enough for every file system
    EXPECT_EQ(OwnerOfTempName(a), ThisProcessAsOwner());
    EXPECT_TRUE(IsCopyTempName(KES_N(".kestrune-0123456789abcdef.tmp")));  // the older form
    // The older form ends after its first 16 digits and so has no owner to give. Callers must
    // treat "ours, but owner unknown" as a case of its own.
    EXPECT_EQ(OwnerOfTempName(KES_N(".kestrune-0123456789abcdef.tmp")), std::nullopt);
    const NString marked =
        KES_N(".kestrune-0123456789abcdef-00000000000000ff-0000abcd-0000000000001234.tmp");
    EXPECT_TRUE(IsCopyTempName(marked));
    // After the first group come Place, Pid and Start in hex, at full width: 16 digits for the
    // 64-bit values and 8 for the 32-bit pid. Leading zeros belong to the form, so "0000abcd"
    // reads as 0xabcd.
    EXPECT_EQ(OwnerOfTempName(marked), (TempOwner{0xff, 0xabcd, 0x1234}));
    // One wrong character anywhere in the mark and it is not ours.
    for (const NString bad :
         {KES_N(".kestrune-0123456789abcdef_00000000000000ff-0000abcd-0000000000001234.tmp"),
          KES_N(".kestrune-0123456789abcdef-00000000000000fF-0000abcd-0000000000001234.tmp"),
          KES_N(".kestrune-0123456789abcdef-00000000000000ff-000abcd-0000000000001234.tmp"),
          KES_N(".kestrune-0123456789abcdef-00000000000000ff-0000abcd-000000000001234g.tmp"),
          KES_N(".kestrune-0123456789abcdef-00000000000000ff-0000abcd-0000000000001234.tmpx")}) {
        // The faults are an underscore for a hyphen, an upper-case digit, a group one digit short,
        // a letter that is no hex digit, and text after the ending. Both functions have to agree
        // on each, or a name could have an owner without being ours.
        EXPECT_FALSE(IsCopyTempName(bad)) << ToUtf8(bad);
        EXPECT_EQ(OwnerOfTempName(bad), std::nullopt) << ToUtf8(bad);
    }
    // The older form is held to the same exactness: 15 digits, a 'g' among 16, and a changed case
    // in the prefix or in the ending are all refused.
    EXPECT_FALSE(IsCopyTempName(KES_N(".kestrune-0123456789abcde.tmp")));
    EXPECT_FALSE(IsCopyTempName(KES_N(".kestrune-0123456789abcdeg.tmp")));
    EXPECT_FALSE(IsCopyTempName(KES_N(".Kestrune-0123456789abcdef.tmp")));
    EXPECT_FALSE(IsCopyTempName(KES_N(".kestrune-0123456789abcdef.TMP")));
    EXPECT_FALSE(IsCopyTempName(KES_N("")));
}

#ifndef _WIN32
// Where locks are refused, the clean-up trusts a name only when it can place its maker:
// a process of this boot and namespace that runs no more.
TEST(TempName, OnlyAProcessOfThisPlaceThatRunsNoMoreIsGone) {
    const TempOwner me = ThisProcessAsOwner();
    // A Place of 0 means that it could not be told. The rows further down compare places, so
    // without one they would prove nothing.
    ASSERT_NE(me.Place, 0u) << "/proc cannot tell this process's place";
    EXPECT_NE(me.Start, 0u);
    EXPECT_EQ(me.Pid, static_cast<std::uint32_t>(::getpid()));
    // A child's own mark, taken in the child and ended with it.
    int fds[2], hold[2];
    // Two pipes set the order: fds brings the child's mark to the parent, and hold keeps the child
    // alive until the parent has asked about it while it runs.
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const TempOwner child = ThisProcessAsOwner();
        // Three 64-bit words go out in one write of 24 bytes. That is below the size up to which a
        // pipe keeps a write whole, so the parent's single read gets all or none of it.
        const std::uint64_t words[3] = {child.Place, child.Pid, child.Start};
        (void)!::write(fds[1], words, sizeof words);
        char c;
        (void)!::read(hold[0], &c, 1);  // waits to be let go
        ::_exit(0);
    }
    std::uint64_t words[3] = {};
    // Blocks until the child has written, so the mark is known to be complete before it is used.
    ASSERT_EQ(::read(fds[0], words, sizeof words), static_cast<ssize_t>(sizeof words));
    const TempOwner child{words[0], static_cast<std::uint32_t>(words[1]), words[2]};
    EXPECT_EQ(child.Place, me.Place);
    EXPECT_EQ(child.Pid, static_cast<std::uint32_t>(pid));
    EXPECT_FALSE(OwnerGone(child));  // it runs
    (void)!::write(hold[1], "x", 1);
    int status = 0;
    // Waiting also reaps the child. Until then its pid would stay taken by the ended process, and
    // the row "the child, ended" below would depend on how such a remnant is judged.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (const int fd : {fds[0], fds[1], hold[0], hold[1]}) ::close(fd);

    struct Case {
        const char* what;
        TempOwner owner;
        bool gone;
    };
    // A pid can be given out again, so the pid counts together with the start time: the same pid
    // with another start means the named process has ended. A pid from another place, or from one
    // that could not be told, says nothing here, so those rows expect false although the child has
    // in fact ended. In doubt the file is kept.
    const Case cases[] = {
        {"this process", me, false},
        {"the child, ended", child, true},
        {"this pid, started at another time", {me.Place, me.Pid, me.Start + 1}, true},
        {"a live process, started at another time", {me.Place, 1, me.Start + 12345}, true},
        {"another boot or namespace", {me.Place ^ 1, child.Pid, child.Start}, false},
        {"a place that could not be told", {0, child.Pid, child.Start}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(OwnerGone(c.owner), c.gone) << c.what;
}
#endif

TEST(MakeFolders, MakesEveryMissingFolder) {
    TempTree t;
    EXPECT_EQ(MakeFolders(t.Path("a/b/c")), FileResult{});
    // Kind is checked because a success and an existing name would not show that the last part is
    // a folder. The repeated calls below succeed too, so a caller need not look before asking.
    EXPECT_EQ(StatPath(t.Path("a/b/c")).Kind, FileKind::Folder);
    EXPECT_EQ(MakeFolders(t.Path("a/b/c")), FileResult{});  // already there
    EXPECT_EQ(MakeFolders(t.Path("a")), FileResult{});
}

TEST(MakeFolders, AFileInTheWayNamesTheFolderThatCouldNotBeMade) {
    TempTree t;
    t.File("a/file", "x", kOld);
    const FileResult r = MakeFolders(t.Path("a/file/b/c"));
    ASSERT_FALSE(r);
    // The path told is the part that blocks the way, a/file, and not the a/file/b/c that was asked
    // for.
    EXPECT_EQ(r.Failure().Path, t.Path("a/file"));
    EXPECT_FALSE(r.Failure().Reason.empty());
    EXPECT_EQ(t.Read("a/file"), "x");
}

TEST(PathBelowRoot, TheRestOfAPathBelowTheRoot) {
    struct Case {
        const char* Root;
        const char* Path;
        bool Below;
        const char* Rel;
    };
    // "/dx/a" is the row that rules out a plain prefix test: the match has to end at a separator.
    // Separators between root and rest are dropped, whether they come from "/d/" or from "/d//a",
    // and a root counts as below itself with an empty rest.
    const Case cases[] = {
        {"/d", "/d/a/b", true, "a/b"}, {"/d/", "/d/a", true, "a"}, {"/d", "/d//a", true, "a"},
        {"/d", "/d", true, ""},        {"/d", "/dx/a", false, ""}, {"/d", "/e/a", false, ""},
        {"/", "/a/b", true, "a/b"},    {"d", "d/a", true, "a"},
    };
    for (const Case& c : cases) {
        NString rel;
        const NString root = FromUtf8(c.Root), path = FromUtf8(c.Path);
        EXPECT_EQ(PathBelowRoot(root, path, rel), c.Below) << c.Root << " " << c.Path;
        // What rel holds after a false answer is left open, so no caller should read it then.
        if (c.Below) {
            EXPECT_EQ(rel, FromUtf8(c.Rel)) << c.Root << " " << c.Path;
        }
    }
}

TEST(MakeFoldersBelow, MakesWhatIsMissingAndTellsWhatItMade) {
    TempTree t;
    t.Dir("src/a/b/c");
    // The first level is there already and must not be told as made; just b and c below it are
    // new.
    t.Dir("dst/a");
    const NString rel = JoinPath(JoinPath(FromUtf8("a"), FromUtf8("b")), FromUtf8("c"));
    std::vector<NString> made;
    ASSERT_EQ(MakeFoldersBelow(t.Path("dst"), rel, t.Path("src"), &made), FileResult{});
    EXPECT_TRUE(t.Exists("dst/a/b/c"));
    // The list runs from the deepest folder up and holds paths relative to the root: first a/b/c,
    // then a/b. In that order a caller can hand them to RemoveEmptyFolderBelow and find each one
    // emptied of the one before.
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0], rel);
    EXPECT_EQ(made[1], FolderPart(rel));
    // A file in the way is named.
    t.File("dst/f", "x", kOld);
    // The list of made folders is left out here, as it is optional.
    EXPECT_EQ(MakeFoldersBelow(t.Path("dst"), JoinPath(FromUtf8("f"), FromUtf8("g")), t.Path("src"))
                  .Failure()
                  .Path,
              t.Path("dst/f"));
}

TEST(RemoveEmptyFolderBelow, RemovesOnlyAnEmptyFolder) {
    TempTree t;
    t.Dir("dst/a/empty");
    t.File("dst/a/full/x", "x", kOld);
    // At this point a still holds two folders. A folder counts as not empty even when what is in
    // it is empty itself.
    EXPECT_FALSE(RemoveEmptyFolderBelow(t.Path("dst"), FromUtf8("a")));
    EXPECT_FALSE(RemoveEmptyFolderBelow(t.Path("dst"), JoinPath(FromUtf8("a"), FromUtf8("full"))));
    EXPECT_TRUE(RemoveEmptyFolderBelow(t.Path("dst"), JoinPath(FromUtf8("a"), FromUtf8("empty"))));
    EXPECT_FALSE(t.Exists("dst/a/empty"));
    EXPECT_EQ(t.Read("dst/a/full/x"), "x");
}

TEST(DeleteListedFile, DeletesAFileAndReportsWhatItCannot) {
    TempTree t;
    t.File("a/x", "x", kOld);
    EXPECT_EQ(DeleteListedFile(t.Path("a/x")), FileResult{});
    EXPECT_FALSE(t.Exists("a/x"));
    // The last file has gone and its folder stays. Removing emptied folders is a separate step,
    // done by RemoveEmptyFolderBelow.
    EXPECT_TRUE(t.Exists("a"));

    // A file that is already gone is a failure and not a quiet success, so a list that no longer
    // matches the disk gets noticed.
    const FileResult missing = DeleteListedFile(t.Path("a/x"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Failure().Path, t.Path("a/x"));

    const FileResult folder = DeleteListedFile(t.Path("a"));  // never a folder, even an empty one
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.Failure().Path, t.Path("a"));
    EXPECT_TRUE(t.Exists("a"));
}

TEST(FolderPart, UpToTheLastSeparator) {
    // Both sides are built with JoinPath, so the test holds for either platform's separator.
    EXPECT_EQ(FolderPart(JoinPath(JoinPath(KES_N("r"), KES_N("a")), KES_N("x"))),
              JoinPath(KES_N("r"), KES_N("a")));
    // Without a separator the result is empty; for a path relative to a root, that stands for the
    // root itself.
    EXPECT_EQ(FolderPart(KES_N("x")), NString());
}

#ifndef _WIN32

// Does not follow a link, so tests can tell a link from the file it leads to. After a failed call
// the zeroed result is returned: its mode matches no file type, and the checks that follow fail
// instead of reading garbage.
struct stat Lstat(const NString& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
}

TEST(SafeCopyPosix, CarriesTheModeButNotSetIdBits) {
    TempTree t;
    t.File("src/a", "x", kNew);
    t.File("src/s", "x", kNew);
    ::chmod(t.Path("src/a").c_str(), 0640);
    ::chmod(t.Path("src/s").c_str(), 04755);
    t.Dir("dst");
    SafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), FileResult{});
    ASSERT_EQ(copy.Copy(t.Path("src/s"), t.Path("dst/s")), FileResult{});
    // The mask 07777 keeps the set-id and sticky bits in the comparison. With 0777 a copied 04755
    // would look like 0755 and the lost check would go unnoticed.
    EXPECT_EQ(Lstat(t.Path("dst/a")).st_mode & 07777, 0640u);
    EXPECT_EQ(Lstat(t.Path("dst/s")).st_mode & 07777, 0755u);
}

TEST(SafeCopyPosix, ALinkAtTheDestinationIsReplacedAndItsTargetKept) {
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("outside/target", "outside", kOld);
    t.Dir("dst");
    ASSERT_EQ(::symlink(t.Path("outside/target").c_str(), t.Path("dst/a").c_str()), 0);
    SafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), FileResult{});
    EXPECT_EQ(t.Read("outside/target"), "outside");
    // Read gives the content at the far end of a link, so it cannot show by itself that dst/a has
    // become a file of its own. This check does.
    EXPECT_TRUE(S_ISREG(Lstat(t.Path("dst/a")).st_mode));
    EXPECT_EQ(t.Read("dst/a"), "new");
}

TEST(SafeCopyPosix, OtherHardLinksOfTheDestinationKeepTheOldContent) {
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("dst/a", "old", kOld);
    // Gives the old file a second name. Writing into it would change both names; putting a new
    // file in its place changes dst/a and leaves the old content under the other.
    ASSERT_EQ(::link(t.Path("dst/a").c_str(), t.Path("elsewhere").c_str()), 0);
    SafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), FileResult{});
    EXPECT_EQ(t.Read("dst/a"), "new");
    EXPECT_EQ(t.Read("elsewhere"), "old");
}

TEST(SafeCopyPosix, AFifoSourceIsRefusedWithoutBlocking) {
    TempTree t;
    t.Dir("src");
    t.Dir("dst");
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a copy that
    // opened its source plainly would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(t.Path("src/p").c_str(), 0644), 0);
    SafeCopy copy;
    const FileResult r = copy.Copy(t.Path("src/p"), t.Path("dst/p"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.Failure().Path, t.Path("src/p"));
    EXPECT_FALSE(t.Exists("dst/p"));
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopyPosix, ATempFileThatARunningCopyHoldsIsLeftAlone) {
    TempTree t;
    t.File("src/a", "data", kNew);
    t.Dir("dst");
    // The test plays the other run: it makes a file under a proper temporary name and keeps it
    // locked while the copy cleans the folder.
    const NString held = JoinPath(t.Path("dst"), NewCopyTempName());
    const int fd = ::open(held.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file, not to the process, so the clean-up's own open of
    // this name meets the lock even though both happen in one process. The descriptor has to stay
    // open until the check, since closing it gives up the lock.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    SafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), FileResult{});
    EXPECT_TRUE(fs::exists(fs::path(held)));
    ::close(fd);
}

TEST(SafeCopyPosix, CopiesAcrossFileSystems) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempTree t;
    t.Dir("dst");
    // Shared memory is normally a file system of its own, so the file cannot be renamed or linked
    // across and its bytes have to be carried over. The process id keeps test processes that run
    // side by side apart.
    const std::string src = "/dev/shm/kestrune-test-" + std::to_string(::getpid());
    std::string data(200000, 'q');
    WriteFileAt(src, data, kNew);
    SafeCopy copy;
    const FileResult r = copy.Copy(src, t.Path("dst/a"));
    ::unlink(src.c_str());
    // Asserted after the source has been removed: a failing ASSERT leaves the test at once, and
    // this file lies outside the tree.
    ASSERT_EQ(r, FileResult{});
    EXPECT_EQ(t.Read("dst/a"), data);
    EXPECT_EQ(StatPath(t.Path("dst/a")).MtimeSec, kNew);
}

// The copy may hold what only its source's owner may read: run as root, it goes to that
// owner, as cp -a gives it, and never to the owner of the file it replaces.
TEST(SafeCopyPosix, RunAsRootACopyBelongsToItsSourcesOwnerNotTheReplacedFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    struct Case {
        uid_t SrcUid;
        gid_t SrcGid;
        mode_t SrcMode;
        uid_t OldUid;
        gid_t OldGid;
    };
    // In the first three rows the old file's owner differs from the source's, so an owner taken
    // from the replaced file would show. The third also has a uid and a gid that differ, which
    // would reveal the two being swapped.
    const Case cases[] = {
        {0, 0, 0640, 65534, 65534},      // root's secret over nobody's old file
        {65534, 65534, 0600, 0, 0},      // nobody's private file over root's
        {1234, 4321, 0644, 65534, 100},  // a third user's over nobody's
        {0, 0, 0600, 0, 0},              // root's own over root's
    };
    for (const Case& c : cases) {
        TempTree t;
        t.File("src/a", "new", kNew);
        t.File("dst/a", "old", kOld);
        ASSERT_EQ(::chown(t.Path("src/a").c_str(), c.SrcUid, c.SrcGid), 0);
        ASSERT_EQ(::chmod(t.Path("src/a").c_str(), c.SrcMode), 0);
        ASSERT_EQ(::chown(t.Path("dst/a").c_str(), c.OldUid, c.OldGid), 0);
        SafeCopy copy;
        ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), FileResult{});
        const struct stat st = Lstat(t.Path("dst/a"));
        EXPECT_EQ(st.st_uid, c.SrcUid) << c.SrcUid;
        EXPECT_EQ(st.st_gid, c.SrcGid) << c.SrcUid;
        EXPECT_EQ(st.st_mode & 07777, c.SrcMode) << c.SrcUid;
        EXPECT_EQ(t.Read("dst/a"), "new");
    }
}

// A link already in the source is followed, as the search followed it; the copy then
// belongs to the owner of what it leads to, with that file's mode.
TEST(SafeCopyPosix, RunAsRootALinkedSourceGivesTheCopyToTheLinkedFilesOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempTree t;
    t.File("secret", "root only", kNew);
    ASSERT_EQ(::chmod(t.Path("secret").c_str(), 0640), 0);
    t.Dir("src");
    ASSERT_EQ(::symlink(t.Path("secret").c_str(), t.Path("src/a").c_str()), 0);
    t.File("dst/a", "old", kOld);
    ASSERT_EQ(::chown(t.Path("dst/a").c_str(), 65534, 65534), 0);
    // A root is given, and still the link in the source is followed. The rule against links
    // concerns the way below the destination root, not where the data comes from.
    SafeCopy copy(t.Path("dst"));
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), FileResult{});
    const struct stat st = Lstat(t.Path("dst/a"));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

mode_t ModeOf(const NString& p) {
    return Lstat(p).st_mode & 07777;
}

// Sets the umask for the time of a test.
class Umask {
  public:
    // umask() hands back the mask it replaces, and the destructor puts that back even when an
    // ASSERT leaves the test early. The mask belongs to the whole process, so it bears on files
    // made by other threads as well. Copying is ruled out because a second destructor would
    // restore it at the wrong time.
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

// New folders take their source folder's mode whatever the umask, private ones as well
// as open ones; the sticky bit goes with them, set-id bits do not.
TEST(MakeFoldersBelowPosix, NewFoldersTakeTheirSourceFoldersModeUnderAnyUmask) {
    const mode_t kModes[] = {0700, 0750, 0755, 0777, 01777, 02750};
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        for (const mode_t mode : kModes) {
            TempTree t;
            t.Dir("src/a/b");
            t.Dir("dst");
            ASSERT_EQ(::chmod(t.Path("src/a").c_str(), mode), 0);
            ASSERT_EQ(::chmod(t.Path("src/a/b").c_str(), 0700), 0);
            // Set after the source folders have their modes, so that it bears on MakeFoldersBelow.
            // Under 077 a plain mkdir with 0755 would give 0700, which is the mistake this loop
            // looks for.
            const Umask um(mask);
            std::vector<NString> made;
            ASSERT_EQ(MakeFoldersBelow(t.Path("dst"), "a/b", t.Path("src"), &made), FileResult{});
            EXPECT_EQ(made, (std::vector<NString>{"a/b", "a"}));
            // The mask 01777 drops the set-id bits and keeps the sticky one: 02750 is expected as
            // 0750, and 01777 stays as it is.
            EXPECT_EQ(ModeOf(t.Path("dst/a")), mode & 01777) << std::oct << mode << " " << mask;
            EXPECT_EQ(ModeOf(t.Path("dst/a/b")), 0700u) << std::oct << mode << " " << mask;
        }
    }
}

TEST(MakeFoldersBelowPosix, AMissingRootTakesTheSourceRootsModeAndAnExistingFolderIsKept) {
    TempTree t;
    t.Dir("src/old");
    t.Dir("src/new");
    ASSERT_EQ(::chmod(t.Path("src").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(t.Path("src/new").c_str(), 0750), 0);
    const Umask um(022);
    std::vector<NString> made;
    ASSERT_EQ(MakeFoldersBelow(t.Path("above/dst"), "new", t.Path("src"), &made), FileResult{});
    // The empty string stands for the root itself, which had to be made too. The folder above it
    // was also made but lies outside the root, so it is not told.
    EXPECT_EQ(made, (std::vector<NString>{"new", ""}));
    EXPECT_EQ(ModeOf(t.Path("above/dst")), 0700u);
    EXPECT_EQ(ModeOf(t.Path("above/dst/new")), 0750u);
    EXPECT_EQ(ModeOf(t.Path("above")), 0755u);  // no source folder of its own: the umask's
    // A folder that is there keeps its mode and is not counted as made.
    t.Dir("above/dst/old");
    ASSERT_EQ(::chmod(t.Path("above/dst/old").c_str(), 0755), 0);
    ASSERT_EQ(MakeFoldersBelow(t.Path("above/dst"), "old", t.Path("src"), &made), FileResult{});
    // The list still held two entries from the call before. Finding it empty shows that each call
    // starts it afresh, so one vector can serve for several.
    EXPECT_TRUE(made.empty());
    EXPECT_EQ(ModeOf(t.Path("above/dst/old")), 0755u);
}

// Run as root, a new folder belongs to its source folder's owner, as its copies do.
TEST(MakeFoldersBelowPosix, RunAsRootANewFolderBelongsToItsSourceFoldersOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempTree t;
    t.Dir("src/mine");
    t.Dir("dst");
    ASSERT_EQ(::chown(t.Path("src/mine").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(t.Path("src/mine").c_str(), 0700), 0);
    ASSERT_EQ(MakeFoldersBelow(t.Path("dst"), "mine", t.Path("src")), FileResult{});
    const struct stat st = Lstat(t.Path("dst/mine"));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// A link below the root, to a folder outside or inside, is not gone through: nothing is
// made at its far end, and a copy or a removal through it is refused.
TEST(BelowTheRootPosix, NoLinkIsFollowedToMakeCopyOrRemove) {
    TempTree t;
    // In the source l is a real folder, so the path is a valid one to copy. What stands in the way
    // is the link of the same name in the destination.
    t.File("src/l/x/a", "new", kNew);
    t.File("outside/x/a", "outside", kOld);
    t.Dir("outside/empty");
    t.Dir("dst/inside");
    ASSERT_EQ(::symlink(t.Path("outside").c_str(), t.Path("dst/l").c_str()), 0);
    ASSERT_EQ(::symlink("inside", t.Path("dst/near").c_str()), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"l/x", "dst/l"}, {"l/y", "dst/l"}, {"near/z", "dst/near"}};
    // The rows differ in what the link leads to: an existing folder outside, a missing one
    // outside, and a place inside the root. All are refused alike, and the failure names the link
    // rather than the folder asked for.
    for (const auto& [rel, link] : cases)
        EXPECT_EQ(MakeFoldersBelow(t.Path("dst"), rel, t.Path("src")),
                  FailureOf(t.Path(link), ELOOP))
            << rel;
    EXPECT_FALSE(t.Exists("outside/y"));
    EXPECT_FALSE(t.Exists("dst/inside/z"));

    SafeCopy copy(t.Path("dst"));
    // Copy names the whole destination path here, while MakeFoldersBelow above names the link
    // itself. The error is the same for both.
    EXPECT_EQ(copy.Copy(t.Path("src/l/x/a"), t.Path("dst/l/x/a")),
              FailureOf(t.Path("dst/l/x/a"), ELOOP));
    EXPECT_EQ(t.Read("outside/x/a"), "outside");
    EXPECT_FALSE(HasTemp(t.Path("outside/x")));

    // The folder at the far end is empty and could be removed, so the refusal can come from
    // nothing but the link.
    EXPECT_FALSE(RemoveEmptyFolderBelow(t.Path("dst"), "l/empty"));
    EXPECT_TRUE(t.Exists("outside/empty"));
}

// The root itself is the user's choice and may be a link; below it a copy goes in.
TEST(BelowTheRootPosix, ARootThatIsALinkIsGoneThrough) {
    TempTree t;
    t.File("src/x/a", "new", kNew);
    t.Dir("real");
    ASSERT_EQ(::symlink(t.Path("real").c_str(), t.Path("dst").c_str()), 0);
    ASSERT_EQ(MakeFoldersBelow(t.Path("dst"), "x", t.Path("src")), FileResult{});
    SafeCopy copy(t.Path("dst"));
    // The destination is spelled with the link's name, as the root was, and the file arrives in
    // the folder that the link leads to.
    ASSERT_EQ(copy.Copy(t.Path("src/x/a"), t.Path("dst/x/a")), FileResult{});
    EXPECT_EQ(t.Read("real/x/a"), "new");
}

// Sparse sources: where the data lies, in a file of 64 MiB.
struct SparseCase {
    const char* Name;
    std::vector<off_t> DataAt;  // 4 KiB of data at each of these offsets
};

TEST(SafeCopyPosix, HolesOfASparseSourceStayHoles) {
    constexpr off_t kSize = off_t{64} << 20;
    const std::vector<SparseCase> cases = {
        {"data at both ends", {0, kSize - 4096}},
        {"data in the middle only", {off_t{20} << 20, off_t{40} << 20}},
        {"all hole", {}},
    };
    for (const SparseCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempTree t;
        t.Dir("src");
        t.Dir("dst");
        const NString src = t.Path("src/image");
        const int fd = ::open(src.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing, which makes the whole file one hole; the writes below
        // then fill pieces of 4 KiB. The row "all hole" gets none.
        ASSERT_EQ(::ftruncate(fd, kSize), 0);
        for (off_t at : c.DataAt)
            ASSERT_EQ(::pwrite(fd, std::string(4096, 'd').data(), 4096, at), 4096);
        ::close(fd);
        // On Linux st_blocks counts units of 512 bytes, whatever the file system's block size.
        // When the source already takes up its full length there are no holes to keep, and the
        // checks below would say nothing about the copy.
        if (Lstat(src).st_blocks * 512 >= kSize) GTEST_SKIP() << "this file system keeps no holes";
        // Comes after the writes, as each of them would move the time again.
        t.SetMtime("src/image", kNew);

        SafeCopy copy;
        ASSERT_EQ(copy.Copy(src, t.Path("dst/image")), FileResult{});
        const struct stat st = Lstat(t.Path("dst/image"));
        EXPECT_EQ(st.st_size, kSize);
        // At most 8 KiB is data. The limit of 1 MiB leaves room for a file system that allocates
        // in larger pieces and is still far from the 64 MiB that written-out holes would take.
        EXPECT_LE(st.st_blocks * 512, off_t{1} << 20) << "holes were written out";
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both contents of 64 MiB on a
        // failure.
        EXPECT_TRUE(t.Read("dst/image") == t.Read("src/image"));
        EXPECT_EQ(StatPath(t.Path("dst/image")).MtimeSec, kNew);
    }
}

TEST(SafeCopyPosix, ALinkToAFolderAtTheDestinationNameIsRefusedAndKept) {
    TempTree t;
    t.File("src/a", "data", kNew);
    t.File("elsewhere/inside", "kept", kOld);
    t.Dir("dst");
    ASSERT_EQ(::symlink(t.Path("elsewhere").c_str(), t.Path("dst/a").c_str()), 0);
    SafeCopy copy;
    // A link to a file is replaced, as ALinkAtTheDestinationIsReplacedAndItsTargetKept shows; a
    // link to a folder is refused like the folder itself.
    const FileResult r = copy.Copy(t.Path("src/a"), t.Path("dst/a"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.Failure().Path, t.Path("dst/a"));
    EXPECT_FALSE(r.Failure().Reason.empty());
    EXPECT_TRUE(S_ISLNK(Lstat(t.Path("dst/a")).st_mode));
    EXPECT_EQ(t.Read("elsewhere/inside"), "kept");
    // A rename that went through the link would have put the copy into this folder, so its whole
    // listing is compared.
    EXPECT_EQ(Names(t.Path("elsewhere")), std::set<NString>{"inside"});
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopyPosix, NoNameIsReplacedBeforeTheBatchIsCommitted) {
    TempTree t;
    for (const char* n : {"a", "b", "c"}) {
        t.File(std::string("src/") + n, std::string("new ") + n, kNew);
        t.File(std::string("dst/") + n, "old", kOld);
    }
    SafeCopy copy;
    // The limit of three copies is the one to be met; the other two are set far out of reach so
    // that they cannot make the batch due earlier.
    copy.SetBatchLimits({3, std::uint64_t{1} << 30, std::chrono::hours(1)});
    for (const char* n : {"a", "b", "c"}) {
        EXPECT_FALSE(copy.BatchDue());
        const SafeCopy::StageResult s =
            copy.Stage(t.Path(std::string("src/") + n), t.Path(std::string("dst/") + n));
        // Both are asked, because a copy that was stopped also comes back with a good Result.
        ASSERT_TRUE(s.Result);
        ASSERT_FALSE(s.Stopped);
        EXPECT_EQ(t.Read(std::string("dst/") + n), "old");
    }
    // Reaching the limit does not commit anything by itself. All three are still waiting, and it
    // is for the caller to see BatchDue and call Commit.
    EXPECT_EQ(copy.Pending(), 3u);
    EXPECT_TRUE(copy.BatchDue());
    EXPECT_EQ(Names(t.Path("dst")).size(), 6u);  // three old names and three temporary ones
    EXPECT_TRUE(copy.Commit().empty());
    for (const char* n : {"a", "b", "c"})
        EXPECT_EQ(t.Read(std::string("dst/") + n), std::string("new ") + n);
    EXPECT_EQ(Names(t.Path("dst")).size(), 3u);
    EXPECT_TRUE(copy.Flush().empty());
}

// A batch large enough that its renames go out on several threads, over ten folders:
// every copy lands, and the copies whose names were taken by a folder after they were
// staged fail, named by their tags in the order kept, with nothing of them left.
TEST(SafeCopyPosix, ABatchRenamedSeveralAtATimeTellsItsFailuresInTheOrderKept) {
    TempTree t;
    constexpr std::uint64_t kCopies = 400;
    // Spreads the files over ten folders by their last digit: 123 becomes "d3/f123".
    auto name = [](std::uint64_t i) {
        return "d" + std::to_string(i % 10) + "/f" + std::to_string(i);
    };
    for (std::uint64_t i = 0; i < kCopies; ++i) {
        t.File("src/" + name(i), "new " + std::to_string(i), kNew);
        t.Dir("dst/d" + std::to_string(i % 10));
    }
    SafeCopy copy(t.Path("dst"));
    // The limit is one above the number of copies, so the count does not make the batch due and
    // all 400 go into a single Commit.
    copy.SetBatchLimits({kCopies + 1, std::uint64_t{1} << 30, std::chrono::hours(1)});
    StageScratch scratch;
    for (std::uint64_t i = 0; i < kCopies; ++i) {
        StagedCopy staged;
        ASSERT_TRUE(
            copy.StageApart(t.Path("src/" + name(i)), t.Path("dst/" + name(i)), scratch, staged)
                .Result);
        // StageApart leaves the finished copy in staged, and it joins the batch when Keep takes it
        // over with a tag. The tags begin at 1000 so that a failure reporting a plain index
        // instead of its tag would be caught.
        copy.Keep(std::move(staged), 1000 + i);
    }
    const std::uint64_t refused[] = {7, 123, 124, 398};
    // Done after staging, so these copies had a free name when they were prepared and meet a
    // folder when they are renamed. That is why the failure comes from Commit and not from
    // StageApart.
    for (const std::uint64_t i : refused) t.File("dst/" + name(i) + "/inside", "kept", kOld);
    // Nothing has been placed yet, so the first tag kept is still the lowest one open.
    EXPECT_EQ(copy.FirstUnplaced(), 1000u);

    const std::vector<PlacingFailure> failures = copy.Commit();
    ASSERT_EQ(failures.size(), std::size(refused));
    for (std::size_t k = 0; k < std::size(refused); ++k) {
        // The renames may finish in any order, yet the failures have to match refused entry by
        // entry: 1007, 1123, 1124, 1398.
        EXPECT_EQ(failures[k].Tag, 1000 + refused[k]);
        EXPECT_EQ(failures[k].Failure.Path, t.Path("dst/" + name(refused[k])));
    }
    // The largest value stands for "nothing is waiting". It holds even though four copies failed:
    // a copy whose failure has been told is no longer open.
    EXPECT_EQ(copy.FirstUnplaced(), std::numeric_limits<std::uint64_t>::max());
    for (std::uint64_t i = 0; i < kCopies; ++i) {
        if (std::find(std::begin(refused), std::end(refused), i) != std::end(refused))
            EXPECT_EQ(t.Read("dst/" + name(i) + "/inside"), "kept");
        else
            EXPECT_EQ(t.Read("dst/" + name(i)), "new " + std::to_string(i)) << i;
    }
    // HasTemp looks into one folder at a time, so all ten are asked.
    for (int d = 0; d < 10; ++d) EXPECT_FALSE(HasTemp(t.Path("dst/d" + std::to_string(d))));
    EXPECT_TRUE(copy.Flush().empty());
}

TEST(SafeCopyPosix, AStagedCopyIsNotTakenByAnotherRunsCleanUp) {
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("src/b", "other run's", kNew);
    t.File("dst/a", "old", kOld);
    SafeCopy copy(t.Path("dst"));
    ASSERT_TRUE(copy.Stage(t.Path("src/a"), t.Path("dst/a")).Result);
    // Another run's first copy into the same folder cleans it up first.
    SafeCopy other(t.Path("dst"));
    ASSERT_EQ(other.Copy(t.Path("src/b"), t.Path("dst/b")), FileResult{});
    // The file still there belongs to the staged copy of a, as b has already gone to its final
    // name. Had the second run removed it, the Commit below would have nothing to rename.
    EXPECT_TRUE(HasTemp(t.Path("dst")));
    EXPECT_TRUE(copy.Commit().empty());
    EXPECT_EQ(t.Read("dst/a"), "new");
    EXPECT_EQ(t.Read("dst/b"), "other run's");
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopyPosix, StoppedBetweenSlicesLeavesNothing) {
    TempTree t;
    // Two full slices and a rest of 100 bytes, so there is a point between slices at which the
    // copy can ask whether to go on.
    t.File("src/big", std::string(static_cast<std::size_t>(kCopySlice) * 2 + 100, 'b'), kNew);
    t.File("dst/big", "old", kOld);
    int asked = 0;
    SafeCopy copy;
    const SafeCopy::StageResult s = copy.Stage(t.Path("src/big"), t.Path("dst/big"), [&] {
        ++asked;
        return false;
    });
    EXPECT_TRUE(s.Stopped);
    // Being stopped is not a failure, so Result stays good and a caller has to look at Stopped to
    // know that no copy was made.
    EXPECT_TRUE(s.Result);
    // The first refusal ends the copy; with a second slice and a rest still to come, going on
    // would have asked again.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(copy.Pending(), 0u);
    EXPECT_EQ(t.Read("dst/big"), "old");
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

// A chain of folders made and reached relative to each other, past any path limit.
void MakeChain(const NString& root, int depth, const std::string& leftoverAtBottom) {
    // Each step goes from an open folder to a single name, so no long path reaches the system, and
    // the parent is closed once the child is open. A failing ASSERT leaves this helper but not the
    // test that called it.
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "level-of-a-deep-tree", 0755), 0);
        const int next = ::openat(fd, "level-of-a-deep-tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int f = ::openat(fd, leftoverAtBottom.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(f, 0);
    ::close(f);
    ::close(fd);
}

// Whether the bottom of the chain still holds the file; removes the chain.
bool TakeDownChain(const NString& root, int depth, const std::string& name) {
    std::vector<int> fds{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < depth; ++i) {
        fds.push_back(
            ::openat(fds.back(), "level-of-a-deep-tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fds.back() < 0) return false;
        // The next step down starts from the last descriptor alone, so the one before it can be
        // closed. The vector falls back to 200 entries however deep the chain is.
        if (fds.size() > 200) {  // keep few open: reopen the way down later
            ::close(fds[fds.size() - 2]);
            fds.erase(fds.end() - 2);
        }
    }
    struct stat st;
    // Looked up before anything is removed, since the loop below deletes the file under this very
    // name.
    const bool there = ::fstatat(fds.back(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    for (int fd : fds) ::close(fd);
    // Take it down from the bottom, one level at a time.
    for (int level = depth; level > 0; --level) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Walks down to the parent of the level being removed, starting at the root each time. For
        // 400 levels that makes 0 + 1 + ... + 399 = 79,800 steps, but just a few descriptors are
        // open at once.
        for (int i = 1; i < level; ++i) {
            const int next =
                ::openat(fd, "level-of-a-deep-tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        // The file is unlinked first because a folder has to be empty to be removed. Where the
        // bottom still holds some other file, that removal fails, and with it the removal of each
        // level above, so the chain stays.
        const int bottom = ::openat(fd, "level-of-a-deep-tree", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::unlinkat(bottom, name.c_str(), 0);
        ::close(bottom);
        ::unlinkat(fd, "level-of-a-deep-tree", AT_REMOVEDIR);
        ::close(fd);
    }
    return there;
}

TEST(CopyLeftoversPosix, GoFromTheBottomOfADeepTreeWithFewDescriptors) {
    TempTree t;
    t.File("src/f", "deep", kNew);
    t.Dir("dst");
    constexpr int kDepth = 400;  // about 8,000 bytes of path, past PATH_MAX
    const std::string leftover = NewCopyTempName();
    MakeChain(t.Path("dst"), kDepth, leftover);
    // The path can be held as a string but not given to open() whole, which would fail as too
    // long. Copy has to take it apart and go down step by step.
    NString bottom = t.Path("dst");
    for (int i = 0; i < kDepth; ++i) bottom = JoinPath(bottom, "level-of-a-deep-tree");
    // In a child limited to 32 descriptors: a way down that held one per level would fail.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Lowered in the child because the limit holds for a whole process and would otherwise
        // bind the tests that follow. The child tells its result by its exit status, as gtest
        // checks made there would not reach the parent.
        const struct rlimit few = {32, 32};
        ::setrlimit(RLIMIT_NOFILE, &few);
        SafeCopy copy(t.Path("dst"));
        ::_exit(copy.Copy(t.Path("src/f"), JoinPath(bottom, "f")) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The order of these two calls matters. The first looks for the leftover and cannot take the
    // chain down, because the new file f keeps the bottom folder from being empty. The second then
    // finds f, deletes it and removes the chain. The other way round, the chain would be gone
    // before the leftover was looked for, and its absence would prove nothing.
    EXPECT_FALSE(TakeDownChain(t.Path("dst"), kDepth, leftover));
    EXPECT_TRUE(TakeDownChain(t.Path("dst"), kDepth, "f"));
}

// A copy cleans only the folder it goes into, and there only regular files of our name
// form: a link, a FIFO and a folder with that form stay, and so do the files they lead
// to; a FIFO is never opened, so nothing waits on it.
TEST(CopyLeftoversPosix, OnlyRegularFilesOfTheFolderWrittenIntoGo) {
    TempTree t;
    t.File("src/a/f", "new", kNew);
    // The file outside has a temporary name too, so nothing but its place protects it: a clean-up
    // that went through one of the links below would delete it.
    const NString outside = t.Path("outside/" + NewCopyTempName());
    t.Dir("outside");
    WriteFileAt(outside, "not below the destination", kOld);
    t.Dir("dst/a");
    t.Dir("dst/b");
    ASSERT_EQ(::symlink(t.Path("outside").c_str(), t.Path("dst/a/link").c_str()), 0);
    // Each call gives a new name, so the leftover, the link, the FIFO and the folder can lie side
    // by side in dst/a and differ in kind alone.
    const NString gone = t.Path("dst/a/" + NewCopyTempName());
    WriteFileAt(gone, "leftover", kOld);
    const NString untouched = t.Path("dst/b/" + NewCopyTempName());
    WriteFileAt(untouched, "leftover of a folder not written into", kOld);
    const NString link = t.Path("dst/a/" + NewCopyTempName());
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
    const NString fifo = t.Path("dst/a/" + NewCopyTempName());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const NString folder = t.Path("dst/a/" + NewCopyTempName());
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

    SafeCopy copy(t.Path("dst"));
    ASSERT_EQ(copy.Copy(t.Path("src/a/f"), t.Path("dst/a/f")), FileResult{});
    EXPECT_EQ(t.Read("dst/a/f"), "new");
    // symlink_status looks at the name itself, so even a link that leads nowhere would count as
    // still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(gone))));
    EXPECT_TRUE(fs::is_symlink(fs::path(link)));
    EXPECT_TRUE(fs::is_fifo(fs::path(fifo)));
    EXPECT_TRUE(fs::is_directory(fs::path(folder)));
    EXPECT_EQ(ReadFileAt(outside), "not below the destination");
    EXPECT_EQ(ReadFileAt(untouched), "leftover of a folder not written into");
}

TEST(DeleteListedFilePosix, ALinkIsRemovedNotItsTarget) {
    TempTree t;
    t.File("target", "kept", kOld);
    ASSERT_EQ(::symlink(t.Path("target").c_str(), t.Path("link").c_str()), 0);
    EXPECT_EQ(DeleteListedFile(t.Path("link")), FileResult{});
    // The target is still in place, so a link left behind would be seen here whether or not Exists
    // follows links.
    EXPECT_FALSE(t.Exists("link"));
    EXPECT_EQ(t.Read("target"), "kept");
}

#endif

}  // namespace

}  // namespace kes::test
