// The walk on Windows' own file system: attributes, names that differ in case, drive
// roots held as "C:", paths past MAX_PATH, links to folders.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "FileSystem.h"
#include "SearchCounts.h"
#include "TempTree.h"
#include "WinTestSupport.h"

namespace kes {
namespace {

// An even second, so T0 and T0 + 1 floor to the same two-second stamp while T0 + 10 gives a later
// one; the tests below lean on both.
constexpr std::int64_t T0 = 1700000000;

// The list in walk order and the counts of a walk that keeps the folders of only
// `open` levels open; the outer ones are opened again on the way back.
std::pair<std::vector<std::string>, SearchCounts> WalkKeepingOpen(const NString& from,
                                                                  const NString& to,
                                                                  std::size_t open) {
    ResultGrid grid;
    TickedList list;
    test::RecordingWalkHost host(list, grid);
    SearchCounts cnt;
    FolderWalk walk(host, {});
    // The limit is set before the search so that it holds from the first folder on.
    walk.SetOpenLevels(open);
    walk.Search(from, from, to, cnt);
    std::vector<std::string> texts;
    // Kept as a vector, not a set, so that comparing two results also compares the order in which
    // the walk listed its entries.
    for (std::size_t i = 0; i < list.Count(); ++i) texts.push_back(list.Text(i));
    return {texts, cnt};
}

std::set<NString> Names(const Folder& f) {
    std::set<NString> out;
    // A failed enumeration fails the test, yet the names seen up to then are still returned.
    EXPECT_TRUE(f.ForEach([&](const DirEntry& e) { out.insert(e.Name); }));
    return out;
}

TEST(WinWalk, HiddenSystemAndReadOnlyEntriesAreWalkedLikeAnyOther) {
    test::TempTree src, dst;
    src.File("hidden.txt", "h", T0);
    src.File("system.txt", "s", T0);
    src.File("readonly.txt", "r", T0);
    src.File("secret/inner.txt", "i", T0);
    ASSERT_TRUE(test::SetAttributesKept(src.Path("hidden.txt"), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(test::SetAttributesKept(src.Path("system.txt"),
                                        FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(test::SetAttributesKept(src.Path("readonly.txt"), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(
        test::SetAttributesKept(src.Path("secret"), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    test::WinSearch s;
    s.Run(src.Root(), dst.Root());
    EXPECT_EQ(s.Texts(), (std::set<std::string>{"◎ hidden.txt", "◎ system.txt", "◎ readonly.txt",
                                                "◎ secret\\inner.txt"}));
    // Four files with no counterpart; the two folders are the root and secret, so a hidden system
    // folder is both counted and entered.
    EXPECT_EQ(s.cnt, (SearchCounts{4, 0, 0, 0, 2}));
    // DeleteFileW refuses a read-only file, so the attribute is cleared before src removes its
    // tree.
    SetFileAttributesW(src.Path("readonly.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(WinWalk, NamesKeepTheirCaseAndFindTheirCounterpartInAnyCase) {
    test::TempTree src, dst;
    src.File("Report.TXT", "s", T0 + 10);
    dst.File("report.txt", "d", T0);  // the same file here: newer in the source
    src.File("Sub/Same.txt", "s", T0);
    dst.File("SUB/same.TXT", "d", T0 + 1);  // equal stamps, folder in other case
    src.File("Thumbs.db", "t", T0);         // skipped
    src.File("lower/thumbs.db", "t", T0);   // other case: compared like any file
    src.File("upper/THUMBS.DB", "t", T0);
    test::WinSearch s;
    s.Run(src.Root(), dst.Root());
    EXPECT_EQ(s.Texts(),
              (std::set<std::string>{"○ Report.TXT", "◎ lower\\thumbs.db", "◎ upper\\THUMBS.DB"}));
    // The two thumbs.db files in other case are new, Report.TXT is newer, Same.txt is equal, and
    // Thumbs.db is in none of the counts. The folders are the root, Sub, lower and upper.
    EXPECT_EQ(s.cnt, (SearchCounts{2, 1, 0, 1, 4}));
}

TEST(WinWalk, EntriesUseTheBackslashAndKeepNamesOutsideTheCodePage) {
    test::TempTree src, dst;
    src.File("日本語/データ.txt", "x", T0);
    src.File("Ünïcödé €/ß.txt", "x", T0);
    test::WinSearch s;
    s.Run(src.Root(), dst.Root());
    EXPECT_EQ(s.Texts(), (std::set<std::string>{"◎ 日本語\\データ.txt", "◎ Ünïcödé €\\ß.txt"}));
    // Must hold before the loop, which reads entries 0 and 1 by index.
    ASSERT_EQ(s.list.Count(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const NString rel(s.list.Entries().RelPath(i));
        // A name that had lost characters on its way through the list would no longer lead back to
        // the file on disk, and its kind would not be File.
        EXPECT_EQ(StatPath(JoinPath(src.Root(), rel)).Kind, FileKind::File);
    }
}

// Restores the current folder when a test has moved it.
class CurrentFolder {
  public:
    // With no buffer the call returns the size needed, terminating null included: 8 for C:\Temp.
    CurrentFolder() : old_(GetCurrentDirectoryW(0, nullptr), L'\0') {
        // With a buffer that is large enough it returns the length without the null, 7 for
        // C:\Temp, so the resize cuts the null off the end.
        old_.resize(GetCurrentDirectoryW(static_cast<DWORD>(old_.size()), old_.data()));
    }
    // As a destructor this also runs when a failed ASSERT leaves the test early.
    ~CurrentFolder() { SetCurrentDirectoryW(old_.c_str()); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

  private:
    NString old_;
};

TEST(WinWalk, ADriveHeldAsLetterAndColonIsItsRootNotItsCurrentFolder) {
    test::TempTree t;
    t.File("only-in-the-current-folder.txt", "x", T0);
    // Declared after t and so destroyed before it: the process has left the temporary folder by
    // the time t removes it. Windows does not remove a folder that is still some process's current
    // one.
    CurrentFolder keep;
    // To the Windows API a bare "C:" means the current folder on that drive. Standing in a folder
    // with a file of its own makes that reading show up in the names below.
    ASSERT_TRUE(SetCurrentDirectoryW(t.Root().c_str()));
    const NString drive = t.Root().substr(0, 2);
    ASSERT_EQ(drive[1], L':');

    const Folder bare = Folder::Open(drive);
    ASSERT_TRUE(bare.IsOpen());
    const std::set<NString> names = Names(bare);
    EXPECT_EQ(names, Names(Folder::Open(drive + L"\\")));
    EXPECT_EQ(names.count(L"only-in-the-current-folder.txt"), 0u);
    EXPECT_EQ(StatPath(drive).Kind, FileKind::Folder);

    // The temporary folder lies somewhere below the root: its first step is found from
    // "C:" the way the walk joins names.
    const NString first = t.Root().substr(3, t.Root().find(L'\\', 3) - 3);
    // With a root of C:\Temp\kes the cut starts at index 3, behind "C:\", and stops at the
    // backslash at index 7, which leaves "Temp".
    EXPECT_EQ(names.count(first), 1u);
    EXPECT_EQ(bare.StatChild(first).Kind, FileKind::Folder);
    EXPECT_EQ(StatPath(JoinPath(drive, first)).Kind, FileKind::Folder);
}

TEST(WinWalk, RelativePathsBelowADriveRoot) {
    // A search rooted at "C:" cuts the relative path after "C:\".
    test::TempTree src, dst;
    src.File("a/x.txt", "x", T0);
    const NString drive = src.Root().substr(0, 2);
    test::WinSearch s;
    // The walk starts in a, but the listed paths are cut against the drive, so they carry every
    // folder between the two.
    s.Run(drive, src.Path("a"), dst.Root());
    // Dropping the three characters of "C:\" turns C:\Temp\kes into Temp\kes, and the expected
    // entry becomes Temp\kes\a\x.txt.
    const std::string below = ToUtf8(src.Root().substr(3));
    EXPECT_EQ(s.Texts(), (std::set<std::string>{"◎ " + below + "\\a\\x.txt"}));
}

TEST(WinWalk, WalkFromADriveRoot) {
    test::TempTree target, dst;
    // Declared after target, so the drive letter is given up before the folder behind it is
    // removed.
    test::SpareDrive spare(target.Root());
    if (spare.Drive().empty()) GTEST_SKIP() << "no spare drive letter can be made here";
    const NString d = spare.Drive();
    // The runner's drive is not a temporary folder: the test removes what it made.
    test::WriteFileAt(JoinPath(d, L"top.txt"), "x", T0);
    ASSERT_TRUE(CreateDirectoryW(JoinPath(d, L"sub").c_str(), nullptr));
    test::WriteFileAt(JoinPath(d, L"sub\\inner.txt"), "x", T0);
    dst.File("top.txt", "d", T0 - 10);

    test::WinSearch s;
    s.Run(d, dst.Root());
    // top.txt is ten seconds newer than its counterpart; sub is missing from the destination, and
    // its file is listed as new all the same.
    EXPECT_EQ(s.Texts(), (std::set<std::string>{"○ top.txt", "◎ sub\\inner.txt"}));
    EXPECT_EQ(s.cnt.Folders, 2);

    // And as the destination.
    test::WinSearch back;
    back.Run(dst.Root(), d);
    EXPECT_EQ(back.Texts(), std::set<std::string>{});
    // The walk follows the source alone: top.txt is older there and is counted without being
    // listed, and sub, which exists only in the destination, adds no folder.
    EXPECT_EQ(back.cnt, (SearchCounts{0, 0, 1, 0, 1}));

    // RemoveDirectoryW takes only an empty folder, so inner.txt has to go before sub.
    DeleteFileW(JoinPath(d, L"sub\\inner.txt").c_str());
    RemoveDirectoryW(JoinPath(d, L"sub").c_str());
    DeleteFileW(JoinPath(d, L"top.txt").c_str());
}

TEST(WinWalk, PathsLongerThanMaxPath) {
    test::TempTree src, dst;
    const NString part(60, L'p');
    NString rel;
    NString folder = src.Root();
    NString dstFolder = dst.Root();
    for (int i = 0; i < 6; ++i) {  // 6 * 61 > MAX_PATH
        folder = JoinPath(folder, part);
        dstFolder = JoinPath(dstFolder, part);
        rel = rel.empty() ? part : JoinPath(rel, part);
        // CreateDirectoryW makes just the last level of a path, so the chain grows one step at a
        // time, in both trees.
        ASSERT_TRUE(CreateDirectoryW(test::Long(folder).c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(test::Long(dstFolder).c_str(), nullptr));
    }
    ASSERT_GT(folder.size(), static_cast<std::size_t>(MAX_PATH));
    test::WriteFileAt(test::Long(JoinPath(folder, L"deep.txt")), "s", T0 + 10);
    test::WriteFileAt(test::Long(JoinPath(dstFolder, L"deep.txt")), "d", T0);
    test::WriteFileAt(test::Long(JoinPath(folder, L"new.txt")), "s", T0);

    EXPECT_EQ(StatPath(JoinPath(folder, L"deep.txt")).Kind, FileKind::File);
    EXPECT_EQ(StatPath(JoinPath(folder, L"deep.txt")).MtimeSec, T0 + 10);
    test::WinSearch s;
    s.Run(src.Root(), dst.Root());
    EXPECT_EQ(s.Texts(), (std::set<std::string>{"○ " + ToUtf8(JoinPath(rel, L"deep.txt")),
                                                "◎ " + ToUtf8(JoinPath(rel, L"new.txt"))}));
    // The root and the six nested levels.
    EXPECT_EQ(s.cnt.Folders, 7);
    const auto all = WalkKeepingOpen(src.Root(), dst.Root(), FolderWalk::kOpenLevels);
    // With one or two levels kept open, a walk seven folders deep has to open the outer ones again
    // on its way back; the list, its order and the counts must not change.
    for (std::size_t open : {1, 2}) EXPECT_EQ(WalkKeepingOpen(src.Root(), dst.Root(), open), all);

    // TempTree cannot remove what the plain API cannot reach.
    for (const NString* root : {&src.Root(), &dst.Root()}) {
        NString f = *root;
        std::vector<NString> chain;
        // Holds each level from the outermost to the innermost, so back() is the folder with the
        // files.
        for (int i = 0; i < 6; ++i) chain.push_back(f = JoinPath(f, part));
        DeleteFileW(test::Long(JoinPath(chain.back(), L"deep.txt")).c_str());
        // The destination has no new.txt; the call just fails there, and its result is not looked
        // at.
        DeleteFileW(test::Long(JoinPath(chain.back(), L"new.txt")).c_str());
        // Innermost first, since a folder can be removed only once it is empty.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            RemoveDirectoryW(test::Long(*it).c_str());
    }
}

TEST(WinWalk, FolderIdentityIgnoresHowThePathIsSpelled) {
    test::TempTree t;
    t.Dir("Some Folder");
    t.Dir("other");
    const Folder a = Folder::Open(t.Path("Some Folder"));
    const Folder b = Folder::Open(t.Path("SOME FOLDER"));
    const Folder c = Folder::Open(t.Path("other"));
    ASSERT_TRUE(a.IsOpen() && b.IsOpen() && c.IsOpen());
    EXPECT_EQ(a.Id(), b.Id());
    EXPECT_NE(a.Id(), c.Id());
    // Reached through its parent's handle or by its full path, a folder must give the same
    // identity.
    EXPECT_EQ(Folder::Open(t.Root()).OpenChild(L"other").Id(), c.Id());
    EXPECT_FALSE(Folder::Open(t.Path("missing")).IsOpen());
    EXPECT_FALSE(Folder::Open(t.Root()).OpenChild(L"missing").IsOpen());
}

TEST(WinWalk, StatTellsFilesFromFoldersAndNothing) {
    test::TempTree t;
    t.File("f.txt", "x", T0 + 1);
    // A multiple of 100 ns, the step of a Windows file time, so the fraction can come back
    // unchanged.
    t.SetMtime("f.txt", T0 + 1, 123456700);
    t.Dir("d");
    const Folder root = Folder::Open(t.Root());
    const FileInfo f = root.StatChild(L"f.txt");
    EXPECT_EQ(f.Kind, FileKind::File);
    EXPECT_EQ(f.MtimeSec, T0 + 1);
    EXPECT_EQ(f.MtimeNsec, 123456700);
    EXPECT_EQ(root.StatChild(L"d").Kind, FileKind::Folder);
    EXPECT_EQ(root.StatChild(L"none").Kind, FileKind::None);
    EXPECT_EQ(StatPath(L"").Kind, FileKind::None);
    EXPECT_FALSE(Folder::Open(t.Path("f.txt")).IsOpen()) << "a file is no folder";
}

TEST(WinWalk, EnumerationGivesEveryEntryWithItsKind) {
    test::TempTree t;
    t.File("a.txt", "x", T0);
    t.Dir("b");
    std::set<std::pair<NString, FileKind>> seen;
    ASSERT_TRUE(Folder::Open(t.Root()).ForEach([&](const DirEntry& e) {
        seen.insert({e.Name, e.Hint});
    }));
    // The entries "." and ".." are passed on as folders, so whoever calls ForEach has to expect
    // them.
    EXPECT_EQ(seen, (std::set<std::pair<NString, FileKind>>{{L".", FileKind::Folder},
                                                            {L"..", FileKind::Folder},
                                                            {L"a.txt", FileKind::File},
                                                            {L"b", FileKind::Folder}}));
    // A Folder that was never opened reports failure instead of an empty listing.
    EXPECT_FALSE(Folder().ForEach([](const DirEntry&) {}));
}

// The walk takes a file's stamp from the listing instead of asking for it by name: the
// two must agree to the tick, size included, and a folder gives none.
TEST(WinWalk, TheListingGivesEachFileTheStampItsStatGives) {
    test::TempTree t;
    // The rows take in an empty file, an odd second, a size beyond 16 bits, and a time before 1970
    // with a fraction: -34560000 s plus half a second.
    const std::vector<std::tuple<const char*, std::string, std::int64_t, std::int32_t>> files{
        {"empty.txt", "", T0, 0},
        {"odd.txt", "abc", T0 + 1, 0},
        {"fraction.txt", std::string(70000, 'x'), T0 + 3, 123456700},
        {"before1970.txt", "old", -86400 * 400, 500000000},
    };
    for (const auto& [name, content, sec, nsec] : files) {
        t.File(name, content, sec);
        t.SetMtime(name, sec, nsec);
    }
    t.Dir("sub");
    const Folder root = Folder::Open(t.Root());
    std::size_t withStamp = 0;
    ASSERT_TRUE(root.ForEach([&](const DirEntry& e) {
        if (e.Hint == FileKind::Folder) {
            EXPECT_FALSE(e.HasInfo) << ToUtf8(e.Name);
            return;
        }
        // A failed ASSERT returns from the lambda only, so the enumeration goes on and this entry
        // is left out of withStamp.
        ASSERT_TRUE(e.HasInfo) << ToUtf8(e.Name);
        ++withStamp;
        const FileInfo stat = root.StatChild(e.Name);
        EXPECT_EQ(e.Info.Kind, stat.Kind) << ToUtf8(e.Name);
        EXPECT_EQ(e.Info.Size, stat.Size) << ToUtf8(e.Name);
        EXPECT_EQ(e.Info.MtimeSec, stat.MtimeSec) << ToUtf8(e.Name);
        EXPECT_EQ(e.Info.MtimeNsec, stat.MtimeNsec) << ToUtf8(e.Name);
    }));
    // Catches a listing that leaves files out, for which the checks inside the lambda would never
    // run.
    EXPECT_EQ(withStamp, files.size());
}

TEST(WinWalk, LinkToAFolderIsEnteredButALoopEnds) {
    // tree\a\x.txt, tree\a\back -> tree, tree\a\out -> other, other\y.txt. Made here when
    // this user may make links, else taken from the test runner (Wine makes none).
    test::TempTree made, dst;
    NString tree;
    made.File("tree/a/x.txt", "x", T0);
    made.File("other/y.txt", "y", T0);
    // The second link is tried only after the first one stands; both are needed for the tree
    // described above.
    if (test::MakeFolderLink(made.Path("tree/a/back"), made.Path("tree")) &&
        test::MakeFolderLink(made.Path("tree/a/out"), made.Path("other"))) {
        tree = made.Path("tree");
    } else if (const char* env = std::getenv("KESTRUNE_TEST_LINKS"); env && *env) {
        tree = JoinPath(FromUtf8(env), L"tree");
    } else {
        GTEST_SKIP() << "this system makes no symbolic links for this user";
    }
    ASSERT_TRUE(GetFileAttributesW(JoinPath(tree, L"a\\back").c_str()) &
                FILE_ATTRIBUTE_REPARSE_POINT);
    test::WinSearch s;
    s.Run(tree, dst.Root());
    EXPECT_EQ(s.Texts(), (std::set<std::string>{"◎ a\\x.txt", "◎ a\\out\\y.txt"}));
    EXPECT_EQ(s.cnt.Folders, 4);  // tree, a, a\out, and a\back counted but not entered
    // Closing the outer levels changes nothing, the loop check included.
    const auto all = WalkKeepingOpen(tree, dst.Root(), FolderWalk::kOpenLevels);
    // The loop must still be noticed when the folder that the link leads back to is no longer held
    // open.
    for (std::size_t open : {1, 2}) EXPECT_EQ(WalkKeepingOpen(tree, dst.Root(), open), all);
    // On a link to a folder this removes the link and leaves its target alone. It is done before
    // made removes its tree; where no link was made the call fails without effect.
    RemoveDirectoryW(made.Path("tree/a/back").c_str());
    RemoveDirectoryW(made.Path("tree/a/out").c_str());
}

TEST(WinWalk, FallbackIsTheWindowsDrive) {
    wchar_t windows[MAX_PATH + 1];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH + 1), 0u);
    // Letter and colon without a backslash, the form in which the walk holds a drive root:
    // C:\Windows gives "C:".
    EXPECT_EQ(FallbackFolder(), (NString{windows[0], L':'}));
}

}  // namespace
}  // namespace kes
