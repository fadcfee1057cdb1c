// The run's file operations on real files: crash-safe copy, folder making, delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Platform.h"
#include "SafeCopy.h"
#include "TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kes::test {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kOld = 1'600'000'000;
constexpr std::int64_t kNew = 1'700'000'000;

std::set<NString> Names(const NString& folder) {
    std::set<NString> out;
    for (const auto& e : fs::directory_iterator(fs::path(folder)))
        out.insert(e.path().filename().native());
    return out;
}

bool HasTemp(const NString& folder) {
    for (const NString& n : Names(folder))
        if (IsCopyTempName(n)) return true;
    return false;
}

TEST(SafeCopy, CopiesIntoAnEmptyPlaceWithContentAndLastWriteTime) {
    TempTree t;
    t.File("src/a.txt", "hello", kNew);
    t.SetMtime("src/a.txt", kNew, 123456789);
    t.Dir("dst");
    TSafeCopy copy;
    EXPECT_EQ(copy.Copy(t.Path("src/a.txt"), t.Path("dst/a.txt")), std::nullopt);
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
    t.File("dst/a.txt", "the old and longer content", kOld);
    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a.txt"), t.Path("dst/a.txt")), std::nullopt);
    EXPECT_EQ(t.Read("dst/a.txt"), "new");
    EXPECT_EQ(StatPath(t.Path("dst/a.txt")).MtimeSec, kNew);
    EXPECT_EQ(Names(t.Path("dst")), std::set<NString>{KES_N("a.txt")});
}

TEST(SafeCopy, EmptyAndLargerThanOneBufferFilesArriveExact) {
    TempTree t;
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    t.File("src/big", big, kNew);
    t.File("src/empty", "", kNew);
    t.Dir("dst");
    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/big"), t.Path("dst/big")), std::nullopt);
    ASSERT_EQ(copy.Copy(t.Path("src/empty"), t.Path("dst/empty")), std::nullopt);
    EXPECT_EQ(t.Read("dst/big"), big);
    EXPECT_TRUE(t.Exists("dst/empty"));
    EXPECT_EQ(t.Read("dst/empty"), "");
}

TEST(SafeCopy, AMissingSourceIsReportedWithItsPathAndNothingIsLeft) {
    TempTree t;
    t.File("dst/a.txt", "old", kOld);
    TSafeCopy copy;
    const FileResult r = copy.Copy(t.Path("src/a.txt"), t.Path("dst/a.txt"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Path, t.Path("src/a.txt"));
    EXPECT_FALSE(r->Reason.empty());
    EXPECT_EQ(t.Read("dst/a.txt"), "old");
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopy, AFolderAtTheDestinationNameIsNotReplaced) {
    TempTree t;
    t.File("src/a", "data", kNew);
    t.File("dst/a/inside", "kept", kOld);
    TSafeCopy copy;
    const FileResult r = copy.Copy(t.Path("src/a"), t.Path("dst/a"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Path, t.Path("dst/a"));
    EXPECT_EQ(t.Read("dst/a/inside"), "kept");
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopy, AMissingDestinationFolderIsReportedNotMade) {
    TempTree t;
    t.File("src/a", "data", kNew);
    TSafeCopy copy;
    const FileResult r = copy.Copy(t.Path("src/a"), t.Path("dst/a"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Path, t.Path("dst/a"));
    EXPECT_FALSE(t.Exists("dst"));
}

TEST(SafeCopy, LeftoversOfAKilledRunGoWhenTheFolderIsNextWritten) {
    TempTree t;
    t.File("src/a", "data", kNew);
    const NString leftover = NewCopyTempName();
    t.Dir("dst");
    WriteFileAt(JoinPath(t.Path("dst"), leftover), "partial", kOld);
    // Names that only look like ours stay.
    const std::vector<std::string> lookalikes = {
        ".kestrune-abc.tmp", ".kestrune-0123456789ABCDEF.tmp", "x.kestrune-0123456789abcdef.tmp",
        ".kestrune-0123456789abcdef.tmpx", "kestrune-0123456789abcdef.tmp"};
    for (const auto& n : lookalikes) t.File("dst/" + n, "user's", kOld);
    // Another folder's leftover is not touched by a copy into dst.
    t.Dir("other");
    WriteFileAt(JoinPath(t.Path("other"), leftover), "partial", kOld);

    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), std::nullopt);
    EXPECT_FALSE(fs::exists(fs::path(JoinPath(t.Path("dst"), leftover))));
    for (const auto& n : lookalikes) EXPECT_EQ(t.Read("dst/" + n), "user's") << n;
    EXPECT_TRUE(fs::exists(fs::path(JoinPath(t.Path("other"), leftover))));
}

TEST(SafeCopy, TempNamesAreRecognisedExactly) {
    const NString a = NewCopyTempName();
    const NString b = NewCopyTempName();
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsCopyTempName(a));
    EXPECT_EQ(a.size(), 30u);
    EXPECT_TRUE(IsCopyTempName(KES_N(".kestrune-0123456789abcdef.tmp")));
    EXPECT_FALSE(IsCopyTempName(KES_N(".kestrune-0123456789abcde.tmp")));
    EXPECT_FALSE(IsCopyTempName(KES_N(".kestrune-0123456789abcdeg.tmp")));
    EXPECT_FALSE(IsCopyTempName(KES_N(".Kestrune-0123456789abcdef.tmp")));
    EXPECT_FALSE(IsCopyTempName(KES_N(".kestrune-0123456789abcdef.TMP")));
    EXPECT_FALSE(IsCopyTempName(KES_N("")));
}

TEST(MakeFolders, MakesEveryMissingFolder) {
    TempTree t;
    EXPECT_EQ(MakeFolders(t.Path("a/b/c")), std::nullopt);
    EXPECT_EQ(StatPath(t.Path("a/b/c")).Kind, FileKind::Folder);
    EXPECT_EQ(MakeFolders(t.Path("a/b/c")), std::nullopt);  // already there
    EXPECT_EQ(MakeFolders(t.Path("a")), std::nullopt);
}

TEST(MakeFolders, AFileInTheWayNamesTheFolderThatCouldNotBeMade) {
    TempTree t;
    t.File("a/file", "x", kOld);
    const FileResult r = MakeFolders(t.Path("a/file/b/c"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Path, t.Path("a/file"));
    EXPECT_FALSE(r->Reason.empty());
    EXPECT_EQ(t.Read("a/file"), "x");
}

TEST(DeleteListedFile, DeletesAFileAndReportsWhatItCannot) {
    TempTree t;
    t.File("a/x", "x", kOld);
    EXPECT_EQ(DeleteListedFile(t.Path("a/x")), std::nullopt);
    EXPECT_FALSE(t.Exists("a/x"));
    EXPECT_TRUE(t.Exists("a"));

    const FileResult missing = DeleteListedFile(t.Path("a/x"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->Path, t.Path("a/x"));

    const FileResult folder = DeleteListedFile(t.Path("a"));  // never a folder, even an empty one
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(folder->Path, t.Path("a"));
    EXPECT_TRUE(t.Exists("a"));
}

TEST(FolderPart, UpToTheLastSeparator) {
    EXPECT_EQ(FolderPart(JoinPath(JoinPath(KES_N("r"), KES_N("a")), KES_N("x"))),
              JoinPath(KES_N("r"), KES_N("a")));
    EXPECT_EQ(FolderPart(KES_N("x")), NString());
}

#ifndef _WIN32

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
    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), std::nullopt);
    ASSERT_EQ(copy.Copy(t.Path("src/s"), t.Path("dst/s")), std::nullopt);
    EXPECT_EQ(Lstat(t.Path("dst/a")).st_mode & 07777, 0640u);
    EXPECT_EQ(Lstat(t.Path("dst/s")).st_mode & 07777, 0755u);
}

TEST(SafeCopyPosix, ALinkAtTheDestinationIsReplacedAndItsTargetKept) {
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("outside/target", "outside", kOld);
    t.Dir("dst");
    ASSERT_EQ(::symlink(t.Path("outside/target").c_str(), t.Path("dst/a").c_str()), 0);
    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), std::nullopt);
    EXPECT_EQ(t.Read("outside/target"), "outside");
    EXPECT_TRUE(S_ISREG(Lstat(t.Path("dst/a")).st_mode));
    EXPECT_EQ(t.Read("dst/a"), "new");
}

TEST(SafeCopyPosix, OtherHardLinksOfTheDestinationKeepTheOldContent) {
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("dst/a", "old", kOld);
    ASSERT_EQ(::link(t.Path("dst/a").c_str(), t.Path("elsewhere").c_str()), 0);
    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), std::nullopt);
    EXPECT_EQ(t.Read("dst/a"), "new");
    EXPECT_EQ(t.Read("elsewhere"), "old");
}

TEST(SafeCopyPosix, AFifoSourceIsRefusedWithoutBlocking) {
    TempTree t;
    t.Dir("src");
    t.Dir("dst");
    ASSERT_EQ(::mkfifo(t.Path("src/p").c_str(), 0644), 0);
    TSafeCopy copy;
    const FileResult r = copy.Copy(t.Path("src/p"), t.Path("dst/p"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Path, t.Path("src/p"));
    EXPECT_FALSE(t.Exists("dst/p"));
    EXPECT_FALSE(HasTemp(t.Path("dst")));
}

TEST(SafeCopyPosix, ATempFileThatARunningCopyHoldsIsLeftAlone) {
    TempTree t;
    t.File("src/a", "data", kNew);
    t.Dir("dst");
    const NString held = JoinPath(t.Path("dst"), NewCopyTempName());
    const int fd = ::open(held.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), std::nullopt);
    EXPECT_TRUE(fs::exists(fs::path(held)));
    ::close(fd);
}

TEST(SafeCopyPosix, CopiesAcrossFileSystems) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    TempTree t;
    t.Dir("dst");
    const std::string src = "/dev/shm/kestrune-test-" + std::to_string(::getpid());
    std::string data(200000, 'q');
    WriteFileAt(src, data, kNew);
    TSafeCopy copy;
    const FileResult r = copy.Copy(src, t.Path("dst/a"));
    ::unlink(src.c_str());
    ASSERT_EQ(r, std::nullopt);
    EXPECT_EQ(t.Read("dst/a"), data);
    EXPECT_EQ(StatPath(t.Path("dst/a")).MtimeSec, kNew);
}

TEST(SafeCopyPosix, TheOwnerOfAReplacedFileIsKeptWhenRunAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    TempTree t;
    t.File("src/a", "new", kNew);
    t.File("dst/a", "old", kOld);
    ASSERT_EQ(::chown(t.Path("dst/a").c_str(), 65534, 65534), 0);
    TSafeCopy copy;
    ASSERT_EQ(copy.Copy(t.Path("src/a"), t.Path("dst/a")), std::nullopt);
    EXPECT_EQ(Lstat(t.Path("dst/a")).st_uid, 65534u);
    EXPECT_EQ(Lstat(t.Path("dst/a")).st_gid, 65534u);
}

TEST(DeleteListedFilePosix, ALinkIsRemovedNotItsTarget) {
    TempTree t;
    t.File("target", "kept", kOld);
    ASSERT_EQ(::symlink(t.Path("target").c_str(), t.Path("link").c_str()), 0);
    EXPECT_EQ(DeleteListedFile(t.Path("link")), std::nullopt);
    EXPECT_FALSE(t.Exists("link"));
    EXPECT_EQ(t.Read("target"), "kept");
}

#endif

}  // namespace

}  // namespace kes::test
