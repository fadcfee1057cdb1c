// The drive list and the folder services of the folder picker, on real folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Drives.h"
#include "TempTree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kes {
namespace {

// Checks drive discovery, path arithmetic, folder probing and subfolder listing, with a separate
// set of path expectations for each platform: mount points act as drives on POSIX, letters and
// shares on Windows. Mount parsing and the path helpers get literal text, so their results don't
// depend on the machine, while probing and listing work on a temporary tree built by each test. A
// result equal to a default FileResult means success; a failed one tests false and carries a path
// and a reason. This helper gathers the names a listing passes to its callback and sorts them, so
// expectations don't depend on directory order.
std::vector<NString> Subfolders(const NString& folder) {
    std::vector<NString> names;
    const FileResult failed = ListSubfolders(folder, [&](NString&& n) {
        names.push_back(std::move(n));
        // Returning true asks for the next name; false would end the listing early.
        return true;
    });
    // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(failed, FileResult{});
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32

// Lines as a desktop, a container and a file server show them.
constexpr std::string_view kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,size=123k\n"
    "26 23 0:24 / /dev/pts rw,relatime - devpts devpts rw,mode=600\n"
    "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"
    "50 27 0:40 / /run rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n"
    "51 27 8:2 / /boot rw,relatime shared:6 - ext4 /dev/sda2 rw\n"
    "52 51 8:1 / /boot/efi rw,relatime shared:7 - vfat /dev/sda1 rw\n"
    "53 27 8:3 / /home rw,relatime shared:8 - ext4 /dev/sda3 rw\n"
    "54 27 7:1 / /snap/core/100 ro,nodev shared:9 - squashfs /dev/loop1 ro\n"
    "55 27 8:3 /docker/hosts /etc/hosts rw,relatime - ext4 /dev/sda3 rw\n"
    "56 50 8:17 / /run/media/u/BACKUP rw,nosuid master:1 - ext4 /dev/sdb1 rw\n"
    "57 27 8:33 / /media/u/USB\\040STICK rw,nosuid - vfat /dev/sdc1 rw\n"
    "58 27 0:50 / /mnt/nas rw,relatime - nfs4 nas:/export rw\n"
    "59 27 0:50 / /mnt/nas rw,relatime - nfs4 nas:/export rw\n"
    "60 27 0:51 / /mnt/share rw,relatime - cifs //srv/share rw\n"
    "61 27 8:49 / /data rw,relatime - xfs /dev/sdd1 rw\n"
    "62 27 0:52 / /mnt/ram rw,relatime - tmpfs tmpfs rw\n"
    "63 50 0:53 / /run/user/1000/gvfs rw,nosuid - fuse.gvfsd-fuse gvfsd-fuse rw\n"
    "64 27 0:54 / /tmp rw,nosuid - tmpfs tmpfs rw\n"
    "65 27 0:55 / /var/lib/docker rw - ext4 /dev/sde1 rw\n";

// The file system type alone doesn't decide: /var/lib/docker is ext4 and left out, while the nfs4
// and cifs mounts are kept. /mnt/nas is mounted twice but wanted once, the octal escape \040 must
// come back as a space, and /data moves from near the end of the text to second place.
TEST(MountInfo, RootFirstThenTheVolumesAUserPicksSortedOnce) {
    const std::vector<NString> want = {"/",
                                       "/data",
                                       "/home",
                                       "/media/u/USB STICK",
                                       "/mnt/nas",
                                       "/mnt/share",
                                       "/run/media/u/BACKUP"};
    EXPECT_EQ(DrivesFromMountInfo(kMountInfo), want);
}

// The root is the fallback both for no text at all and for lines with too few fields, so the
// picker has at least one drive to show.
TEST(MountInfo, NothingReadableLeavesTheRoot) {
    EXPECT_EQ(DrivesFromMountInfo(""), std::vector<NString>{"/"});
    EXPECT_EQ(DrivesFromMountInfo("garbage without fields\n1 2 3\n"), std::vector<NString>{"/"});
}

TEST(ListDrives, TheRootComesFirst) {
    const auto drives = ListDrives();
    // Fatal, since front() on an empty vector is undefined.
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front(), "/");
}

// Trailing slashes are dropped before the parent is taken, so "/a//" gives "/a" and then "/", not
// "/a" again. The root keeps its only slash, and an empty parent marks the top.
TEST(FolderPaths, TrimParentChild) {
    struct Case {
        const char* in;
        const char* trimmed;
        const char* parent;
    };
    const Case cases[] = {{"/", "/", ""},          {"//", "/", ""},     {"/a", "/a", "/"},
                          {"/a/", "/a", "/"},      {"/a//", "/a", "/"}, {"/a/b", "/a/b", "/a"},
                          {"/a/b/", "/a/b", "/a"}, {"", "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(TrimFolder(c.in), c.trimmed) << c.in;
        EXPECT_EQ(ParentFolder(c.in), c.parent) << c.in;
    }
    // The root already ends in a separator, so no second one is added.
    EXPECT_EQ(ChildPath("/", "a"), "/a");
    EXPECT_EQ(ChildPath("/a", "b"), "/a/b");
    EXPECT_EQ(DriveRoot("/media/u/USB"), "/media/u/USB");
}

// A mount matches on whole path components: "/homework" begins with the text "/home" but belongs
// to "/". "/media/u/USB/photos/" lies under both "/" and "/media/u/USB", and the longer one wins.
TEST(FolderPaths, DriveIsTheLongestMountHoldingTheFolder) {
    const std::vector<NString> drives = {"/", "/home", "/media/u/USB"};
    struct Case {
        const char* folder;
        const char* drive;
    };
    const Case cases[] = {{"/", "/"},
                          {"/home", "/home"},
                          {"/home/u/docs", "/home"},
                          {"/homework", "/"},
                          {"/media/u", "/"},
                          {"/media/u/USB", "/media/u/USB"},
                          {"/media/u/USB/photos/", "/media/u/USB"},
                          {"/tmp/x", "/"}};
    for (const auto& c : cases) EXPECT_EQ(DriveOf(c.folder, drives), c.drive) << c.folder;
}

#else

TEST(ListDrives, DriveLettersWithColon) {
    const auto drives = ListDrives();
    ASSERT_FALSE(drives.empty());
    for (const auto& d : drives) {
        // Entries are a letter and a colon without a backslash; the size is checked fatally before
        // the second character is read.
        ASSERT_EQ(d.size(), 2u);
        EXPECT_EQ(d[1], L':');
    }
}

// A bare "C:" means the current folder of that drive, so trimming turns it into the root "C:\".
// Roots keep their final backslash and other folders lose it. A share such as \\srv\sh counts as a
// root too, with an empty parent.
TEST(FolderPaths, TrimParentChild) {
    struct Case {
        const wchar_t* in;
        const wchar_t* trimmed;
        const wchar_t* parent;
    };
    const Case cases[] = {{L"C:", L"C:\\", L""},
                          {L"C:\\", L"C:\\", L""},
                          {L"C:\\a", L"C:\\a", L"C:\\"},
                          {L"C:\\a\\", L"C:\\a", L"C:\\"},
                          {L"C:\\a\\b", L"C:\\a\\b", L"C:\\a"},
                          {L"\\\\srv\\sh", L"\\\\srv\\sh\\", L""},
                          {L"\\\\srv\\sh\\x\\", L"\\\\srv\\sh\\x", L"\\\\srv\\sh\\"}};
    for (const auto& c : cases) {
        EXPECT_EQ(TrimFolder(c.in), c.trimmed);
        EXPECT_EQ(ParentFolder(c.in), c.parent);
    }
    EXPECT_EQ(ChildPath(L"C:\\", L"a"), L"C:\\a");
    EXPECT_EQ(ChildPath(L"C:\\a", L"b"), L"C:\\a\\b");
    EXPECT_EQ(DriveRoot(L"D:"), L"D:\\");
    EXPECT_EQ(DriveRoot(L"\\\\srv\\sh"), L"\\\\srv\\sh\\");
}

// The drive list is empty here, so the answer comes from the path itself: the letter is made a
// capital, and a share is given without a final backslash.
TEST(FolderPaths, DriveOfAFolder) {
    EXPECT_EQ(DriveOf(L"d:\\work", {}), L"D:");
    EXPECT_EQ(DriveOf(L"C:", {}), L"C:");
    EXPECT_EQ(DriveOf(L"\\\\srv\\sh\\x", {}), L"\\\\srv\\sh");
}

#endif

TEST(ProbeFolder, AFolderThatCanBeEntered) {
    test::TempTree t;
    t.Dir("a");
    EXPECT_EQ(ProbeFolder(t.Path("a")), FileResult{});
    EXPECT_EQ(ProbeFolder(t.Root()), FileResult{});
}

// The failure names the path that was asked for, even when an earlier part is what is missing:
// "gone/deeper" is reported in full, not as "gone".
TEST(ProbeFolder, MissingFolderOrAFileFailsWithAReason) {
    test::TempTree t;
    t.File("f.txt", "x", 1600000000);
    for (const auto& path : {t.Path("gone"), t.Path("f.txt"), t.Path("gone/deeper")}) {
        const FileResult failed = ProbeFolder(path);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.Failure().Path, path);
        EXPECT_FALSE(failed.Failure().Reason.empty());
    }
}

// Only direct children count, so "inner" below "c" must not appear.
TEST(ListSubfolders, FoldersOnlyWithoutHiddenOnes) {
    test::TempTree t;
    t.Dir("top/b");
    t.Dir("top/A");
    t.Dir("top/c/inner");
    t.File("top/file.txt", "x", 1600000000);
    t.File("top/c/inner/deep.txt", "x", 1600000000);
#ifdef _WIN32
    t.Dir("top/secret");
    // Hidden is an attribute on Windows; on POSIX the leading dot of the name does the same.
    ASSERT_TRUE(SetFileAttributesW(t.Path("top/secret").c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::vector<NString> want = {L"A", L"b", L"c"};
#else
    t.Dir("top/.secret");
    // A link to a folder is a folder to enter; links to files and dangling ones are not.
    ASSERT_EQ(::symlink(t.Path("top/c").c_str(), t.Path("top/linked").c_str()), 0);
    ASSERT_EQ(::symlink(t.Path("top/file.txt").c_str(), t.Path("top/filelink").c_str()), 0);
    ASSERT_EQ(::symlink(t.Path("nowhere").c_str(), t.Path("top/dangling").c_str()), 0);
    // Sorting compares character codes, so the capital "A" comes before "b".
    const std::vector<NString> want = {"A", "b", "c", "linked"};
#endif
    EXPECT_EQ(Subfolders(t.Path("top")), want);
}

TEST(ListSubfolders, AnEmptyFolderHasNone) {
    test::TempTree t;
    t.Dir("empty");
    EXPECT_TRUE(Subfolders(t.Path("empty")).empty());
}

// The callback answers true for calls 1 to 4 and false on the fifth, so 5 of the 20 folders are
// seen. Stopping this way counts as success, not as a failure.
TEST(ListSubfolders, StopsWhenTheCallerSaysSo) {
    test::TempTree t;
    for (int i = 0; i < 20; ++i) t.Dir("many/d" + std::to_string(i));
    int calls = 0;
    EXPECT_EQ(ListSubfolders(t.Path("many"), [&](NString&&) { return ++calls < 5; }), FileResult{});
    EXPECT_EQ(calls, 5);
}

TEST(ListSubfolders, AMissingFolderFailsWithAReason) {
    test::TempTree t;
    bool called = false;
    // The assignment yields true, so the callback would both record the call and ask for more.
    const FileResult failed =
        ListSubfolders(t.Path("gone"), [&](NString&&) { return called = true; });
    EXPECT_FALSE(called);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.Failure().Path, t.Path("gone"));
    EXPECT_FALSE(failed.Failure().Reason.empty());
}

}  // namespace
}  // namespace kes
