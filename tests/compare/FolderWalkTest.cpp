// The recursive comparison on real trees: entries, grid rows, counters, the listing
// limit, the flags, and the file system's odd corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <vector>

#include "FolderWalk.h"
#include "InChild.h"
#include "SearchCounts.h"
#include "TempTree.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kes {
namespace {
using test::InChild;

constexpr std::int64_t T0 = 1700000000;  // an even second

struct UtcClock final : IStampClock {
    std::int64_t UtcOffsetNow() const override { return 0; }
};

// What the walk tells, kept: the list and the grid, the counters, and the messages as
// the window shows them (the limit as it is met, the folders not opened at the end).
struct RecordingHost final : ListingProgress {
    RecordingHost(TickedList& list, ResultGrid& grid) : ListingProgress(list, grid) {}
    int counterShows = 0;
    std::vector<std::string> messages;
    SearchCounts lastShown;
    std::function<void()> onCount;
    void Counted(const SearchCounts& c) override {
        ++counterShows;
        lastShown = c;
        if (onCount) onCount();
    }
    void LimitReached() override { messages.push_back(kListLimitMessage); }
};

// One search as the Search command runs it.
struct Search {
    ResultGrid grid;
    TickedList list;
    RecordingHost host{list, grid};
    SearchCounts cnt;
    std::stop_source stop;
    bool over = false;
    UtcClock clock;

    Search() {
        for (int c = 0; c < 4; ++c) grid.SetCell(c, 0, kGridHeader[c]);
    }
    std::size_t openLevels = FolderWalk::kOpenLevels;
    WalkFailures unopened;

    void Run(const NString& from, const NString& to) {
        ClearGrid(grid);
        list.Clear();
        cnt = {};
        over = false;
        FolderWalk walk(host, stop.get_token(), clock);
        walk.SetOpenLevels(openLevels);
        Ended(walk.Search(from, from, to, cnt));
    }
    void Ended(const WalkOutcome& outcome) {
        over = outcome.CutShort;
        unopened = outcome.Unopened;
        if (!unopened.Empty()) host.messages.push_back(UnopenedFoldersMessage(unopened));
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < list.Count(); ++i) out.push_back(list.Text(i));
        return out;
    }
};

std::string Sep(std::string s) {
#ifdef _WIN32
    std::replace(s.begin(), s.end(), '/', '\\');
#endif
    return s;
}

TEST(Walk, ClassifiesEveryFileAndFillsListAndGrid) {
    test::TempTree src, dst;
    src.File("x.txt", "n", T0);           // new
    src.File("a/b/x.txt", "n", T0);       // new, two folders down
    src.File("newer.txt", "s", T0 + 10);  // newer
    dst.File("newer.txt", "d", T0);
    src.File("older.txt", "s", T0);  // older
    dst.File("older.txt", "d", T0 + 10);
    src.File("equal.txt", "s", T0);  // equal within two seconds
    dst.File("equal.txt", "d", T0 + 1);
    src.File("dir-in-dst", "s", T0);  // destination has a folder there: new
    dst.Dir("dir-in-dst");
    src.File("Thumbs.db", "t", T0);    // neither compared nor counted
    src.File("a/thumbs.db", "t", T0);  // other case: an ordinary file (in another
                                       // folder: where case is ignored it is one file)
    src.File(".hidden", "h", T0);      // hidden files are listed too
    src.Dir("empty");

    Search s;
    s.Run(src.Root(), dst.Root());

    std::set<std::string> texts;
    for (auto& t : s.Texts()) texts.insert(t);
    const std::set<std::string> expected = {
        "◎ x.txt",      "◎ " + Sep("a/b/x.txt"),   "○ newer.txt",
        "◎ dir-in-dst", "◎ " + Sep("a/thumbs.db"), "◎ .hidden"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(s.cnt, (SearchCounts{5, 1, 1, 1, 4}));  // root, a, a/b, empty
    EXPECT_EQ(s.host.counterShows, 4);
    EXPECT_EQ(s.host.lastShown, s.cnt);
    EXPECT_TRUE(s.host.messages.empty());

    // The grid mirrors the list row for row, with both stamps, and one empty trailing row.
    ASSERT_EQ(s.grid.RowCount(), static_cast<int>(s.list.Count()) + 2);
    for (std::size_t i = 0; i < s.list.Count(); ++i) {
        const int r = static_cast<int>(i) + 1;
        EXPECT_EQ(s.grid.Cells(0, r), FormatRowNumber(r));
        EXPECT_EQ(s.grid.Cells(1, r), s.list.Text(i));
        EXPECT_EQ(s.grid.Cells(2, r), s.list.Entries().SrcStamp(i).Text());
        const bool isNew = s.list.Text(i).rfind("◎", 0) == 0;
        EXPECT_EQ(s.grid.Cells(3, r).empty(), isNew);
    }
    const int newer = [&] {
        for (std::size_t i = 0; i < s.list.Count(); ++i)
            if (s.list.Text(i) == "○ newer.txt") return static_cast<int>(i) + 1;
        return -1;
    }();
    ASSERT_GT(newer, 0);
    EXPECT_EQ(s.grid.Cells(2, newer), "2023.11.14 22:13:30");
    EXPECT_EQ(s.grid.Cells(3, newer), "2023.11.14 22:13:20");
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(s.grid.Cells(c, 0), kGridHeader[c]);
        EXPECT_EQ(s.grid.Cells(c, s.grid.RowCount() - 1), "");
    }
}

TEST(Walk, RowNumbersAreFourWide) {
    const std::pair<int, const char*> cases[] = {
        {1, "   1"}, {10, "  10"}, {9999, "9999"}, {10000, "10000"}, {123456, "123456"}};
    for (auto& [n, text] : cases) EXPECT_EQ(FormatRowNumber(n), text);
}

TEST(Walk, ShorterSearchLeavesAnEmptyTrailingRow) {
    test::TempTree src, dst, small;
    for (int i = 0; i < 20; ++i) src.File("f" + std::to_string(i), "x", T0);
    for (int i = 0; i < 5; ++i) small.File("g" + std::to_string(i), "x", T0);
    Search s;
    s.Run(src.Root(), dst.Root());
    ASSERT_EQ(s.grid.RowCount(), 22);
    s.Run(small.Root(), dst.Root());
    EXPECT_EQ(s.grid.RowCount(), 7);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(s.grid.Cells(c, 6), "");
    EXPECT_EQ(s.grid.Cells(0, 5), "   5");
    // Rows cut off by the clear are gone: raising the count shows empty rows.
    s.grid.SetRowCount(22);
    for (int r = 6; r < 22; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(s.grid.Cells(c, r), "") << r;
}

TEST(Walk, EmptyResultIsHeaderAndOneEmptyRow) {
    test::TempTree src;
    src.File("a", "x", T0);
    Search s;
    s.Run(src.Root(), src.Root());  // same folder: everything equal
    EXPECT_EQ(s.list.Count(), 0u);
    EXPECT_EQ(s.cnt, (SearchCounts{0, 0, 0, 1, 1}));
    EXPECT_EQ(s.grid.RowCount(), 2);
    EXPECT_EQ(s.grid.Cells(1, 0), kGridHeader[1]);
}

TEST(Walk, MissingRoots) {
    test::TempTree src;
    src.File("a/x", "x", T0);
    src.File("y", "x", T0);
    {
        Search s;
        s.Run(src.Path("nowhere"), src.Root());
        EXPECT_EQ(s.list.Count(), 0u);
        EXPECT_EQ(s.cnt, (SearchCounts{0, 0, 0, 0, 1}));
        EXPECT_EQ(s.host.counterShows, 1);
    }
    {
        Search s;
        s.Run(src.Root(), src.Path("nowhere"));
        EXPECT_EQ(s.cnt, (SearchCounts{2, 0, 0, 0, 2}));
    }
}

TEST(Walk, RootWithTrailingSeparatorGivesTheSameRelativePaths) {
    test::TempTree src, dst;
    src.File("a/b/x.txt", "x", T0);
    Search plain, trailing;
    plain.Run(src.Root(), dst.Root());
    NString root = src.Root();
    root.push_back(kSep);
    trailing.Run(root, dst.Root());
    EXPECT_EQ(plain.Texts(), trailing.Texts());
    EXPECT_EQ(plain.Texts(), std::vector<std::string>{"◎ " + Sep("a/b/x.txt")});
}

TEST(Walk, AFlatFolderOverTheLimitIsListedWholeWithoutMessage) {
    test::TempTree src, dst;
    for (int i = 0; i < 10050; ++i) src.File("f" + std::to_string(i), "", T0);
    Search s;
    s.Run(src.Root(), dst.Root());
    EXPECT_EQ(s.list.Count(), 10050u);
    EXPECT_TRUE(s.host.messages.empty());
    EXPECT_FALSE(s.over);
    EXPECT_EQ(s.grid.Cells(0, 10000), "10000");
}

// Names of a folder in the order the file system gives them.
std::vector<NString> EnumOrder(const NString& path) {
    std::vector<NString> names;
    Folder f = Folder::Open(path);
    f.ForEach([&](const DirEntry& e) {
        if (e.Name != KES_N(".") && e.Name != KES_N("..")) names.push_back(e.Name);
    });
    return names;
}

TEST(Walk, ListingLimitStopsEnteringFoldersOnce) {
    test::TempTree src, dst;
    for (const char* d : {"s1", "s2"})
        for (int i = 0; i < 5001; ++i) src.File(std::string(d) + "/f" + std::to_string(i), "", T0);
    src.File("s3/late.txt", "", T0);
    for (int i = 0; i < 3; ++i) src.File("r" + std::to_string(i), "", T0);

    Search s;
    s.Run(src.Root(), dst.Root());

    // What the rule gives for the order this file system enumerates the root in.
    int listed = 0, folders = 1, messages = 0;
    bool over = false;
    for (const NString& n : EnumOrder(src.Root())) {
        const std::string name = DisplayText(n);
        if (name[0] == 'r') {
            ++listed;
            continue;
        }
        if (!over) {
            listed += name == "s3" ? 1 : 5001;
            ++folders;
        }
        if (listed >= 10000 && !over) {
            over = true;
            ++messages;
        }
    }
    ASSERT_EQ(messages, 1);
    EXPECT_EQ(s.host.messages.size(), 1u);
    EXPECT_EQ(s.host.messages[0],
              "検索対象結果が、１０，０００件を\n\n超えた為、途中終了しました！！");
    EXPECT_TRUE(s.over);
    EXPECT_EQ(static_cast<int>(s.list.Count()), listed);
    EXPECT_EQ(s.cnt.Folders, folders);
    EXPECT_EQ(s.host.lastShown, s.cnt);  // the root's loop shows the final numbers
    // Every root file is listed whatever came before it.
    for (int i = 0; i < 3; ++i) {
        auto texts = s.Texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), "◎ r" + std::to_string(i)), texts.end());
    }
}

TEST(Walk, FlagsSetBeforeTheCallDoNothing) {
    test::TempTree src, dst;
    src.File("a", "", T0);
    {  // the stop raised before the search
        Search s;
        s.stop.request_stop();
        FolderWalk walk(s.host, s.stop.get_token(), s.clock);
        const WalkOutcome outcome = walk.Search(src.Root(), src.Root(), dst.Root(), s.cnt);
        EXPECT_EQ(s.cnt, SearchCounts{});
        EXPECT_EQ(s.list.Count(), 0u);
        EXPECT_EQ(s.host.counterShows, 0);
        EXPECT_TRUE(outcome.Stopped);
    }
    {  // a walk that met the limit in an earlier search
        test::TempTree first;
        first.File("d/x", "", T0);
        Search s;
        FolderWalk walk(s.host, s.stop.get_token(), s.clock);
        walk.SetListLimit(1);
        ASSERT_TRUE(walk.Search(first.Root(), first.Root(), dst.Root(), s.cnt).CutShort);
        const int shows = s.host.counterShows;
        s.list.Clear();
        s.cnt = {};
        const WalkOutcome outcome = walk.Search(src.Root(), src.Root(), dst.Root(), s.cnt);
        EXPECT_TRUE(outcome.CutShort);
        EXPECT_EQ(s.cnt, SearchCounts{});
        EXPECT_EQ(s.list.Count(), 0u);
        EXPECT_EQ(s.host.counterShows, shows);
    }
}

TEST(Walk, AStopEntersNoFurtherFolderButFinishesFiles) {
    test::TempTree src, dst;
    for (int d = 0; d < 5; ++d) src.File("d" + std::to_string(d) + "/f", "", T0);
    for (int i = 0; i < 4; ++i) src.File("r" + std::to_string(i), "", T0);
    Search s;
    s.host.onCount = [&] { s.stop.request_stop(); };  // End pressed as the first folder is counted
    s.Run(src.Root(), dst.Root());
    // The first subfolder was walked, no later one; all root files were compared.
    EXPECT_EQ(s.cnt.Folders, 2);
    EXPECT_EQ(s.cnt.NewFiles, 1 + 4);
}

// Each file is told as it is listed, not when its folder is done: a window shows the
// rows of a long folder while the walk is still in it.
TEST(Walk, LongFileLoopTellsEachFileAsItIsListed) {
    test::TempTree src, dst;
    for (int i = 0; i < 2000; ++i) src.File("f" + std::to_string(i), "", T0);
    struct Order final : IWalkProgress {
        std::size_t listedBeforeCount = 0, listed = 0;
        int counts = 0;
        void Listed(EntryMark, NStringView, NStringView, FileStamp, FileStamp) override {
            ++listed;
            if (counts == 0) ++listedBeforeCount;
        }
        void Counted(const SearchCounts&) override { ++counts; }
    } order;
    UtcClock clock;
    FolderWalk walk(order, {}, clock);
    SearchCounts cnt;
    walk.Search(src.Root(), src.Root(), dst.Root(), cnt);
    EXPECT_EQ(order.listed, 2000u);
    EXPECT_EQ(order.listedBeforeCount, 2000u);
    EXPECT_EQ(order.counts, 1);
    EXPECT_EQ(cnt.Folders, 1);
}

TEST(Walk, OwnTemporaryFilesAreNeverListed) {
    // The exact name form of a copy's temporary file is passed over like Thumbs.db:
    // a leftover of a killed run, found with the folders swapped, is no new file.
    const std::pair<const char*, bool> cases[] = {
        {".kestrune-0123456789abcdef.tmp", false},
        {"sub/.kestrune-fedcba9876543210.tmp", false},
        {".kestrune-0123456789abcde.tmp", true},         // 15 digits
        {".kestrune-0123456789abcdef0.tmp", true},       // 17 digits
        {"upper/.kestrune-0123456789ABCDEF.tmp", true},  // not our digits (a folder of its
                                                         // own where case is ignored)
        {"kestrune-0123456789abcdef.tmp", true},         // no dot
        {".kestrune-0123456789abcdef.tmp.txt", true},
        {".kestrune-0123456789abcdeg.tmp", true},
    };
    test::TempTree src, dst;
    std::set<std::string> listed;
    for (auto& [name, shown] : cases) {
        src.File(name, "part", T0);
        if (shown) listed.insert("◎ " + Sep(name));
    }
    // A folder of that name is not ours: it is walked like any folder.
    src.File(".kestrune-00000000000000aa.tmp/in.txt", "x", T0);
    listed.insert("◎ " + Sep(".kestrune-00000000000000aa.tmp/in.txt"));
    Search s;
    s.Run(src.Root(), dst.Root());
    const auto texts = s.Texts();
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()), listed);
    EXPECT_EQ(s.cnt, (SearchCounts{static_cast<int>(listed.size()), 0, 0, 0, 4}));
}

// Seven folders deep, six files and two subfolders on each level, so files come
// before and after the subfolders; the destination has the first five levels with an
// equal, a newer and an older file each, and nothing deeper.
void MakeDeepishTree(test::TempTree& src, test::TempTree& dst) {
    std::string path;
    for (int depth = 0; depth < 7; ++depth) {
        for (int i = 0; i < 6; ++i) {
            const std::string f = path + "f" + std::to_string(i);
            src.File(f, "s", T0);
            if (depth >= 5) continue;
            if (i == 1) dst.File(f, "d", T0);       // equal
            if (i == 2) dst.File(f, "d", T0 - 10);  // newer in the source
            if (i == 3) dst.File(f, "d", T0 + 10);  // older in the source
        }
        src.Dir(path + "empty");
        src.File(path + "side/x", "s", T0);
        path += "d" + std::to_string(depth) + "/";
    }
    src.File(path + "bottom", "s", T0);
}

TEST(Walk, ClosingOuterLevelsKeepsTheWalkUnchanged) {
    // However few levels hold their folders open, the list and its order, the counts
    // and the counters shown are those of the walk that keeps every level open.
    test::TempTree src, dst;
    MakeDeepishTree(src, dst);
    // New: 3 on each of the five levels the destination has, 6 on the two it lacks, the
    // seven side files and the bottom one. Folders: the root, d0..d6, empty and side.
    SearchCounts expected{5 * 3 + 2 * 6 + 7 + 1, 5, 5, 5, 1 + 7 + 7 + 7};
#ifndef _WIN32
    // A link back up the path (counted, not entered) and one out of the tree.
    ASSERT_EQ(::symlink(src.Path("d0").c_str(), src.Path("d0/d1/d2/up").c_str()), 0);
    test::TempTree other;
    other.File("o/y", "s", T0);
    ASSERT_EQ(::symlink(other.Root().c_str(), src.Path("d0/d1/d2/d3/out").c_str()), 0);
    expected.NewFiles += 1;
    expected.Folders += 3;
#endif
    Search all;
    all.Run(src.Root(), dst.Root());
    ASSERT_EQ(all.cnt, expected);
    ASSERT_TRUE(all.unopened.Empty());
    for (std::size_t open : {1, 2, 3, 5}) {
        Search s;
        s.openLevels = open;
        s.Run(src.Root(), dst.Root());
        EXPECT_EQ(s.Texts(), all.Texts()) << open;
        EXPECT_EQ(s.cnt, expected) << open;
        EXPECT_EQ(s.host.counterShows, expected.Folders) << open;
        EXPECT_TRUE(s.unopened.Empty()) << open;
        EXPECT_TRUE(s.host.messages.empty()) << open;
    }
}

#ifndef _WIN32
TEST(Walk, LinkLoopEnds) {
    test::TempTree src, dst;
    src.File("a/x", "", T0);
    ASSERT_EQ(::symlink(src.Root().c_str(), src.Path("a/up").c_str()), 0);
    ASSERT_EQ(::symlink("../a", src.Path("a/self").c_str()), 0);
    src.File("other/y", "", T0);
    ASSERT_EQ(::symlink(src.Path("other").c_str(), src.Path("a/side").c_str()), 0);
    Search s;
    s.Run(src.Root(), dst.Root());
    std::multiset<std::string> texts;
    for (auto& t : s.Texts()) texts.insert(t);
    // A link to a folder off the walked path is entered like any folder; links back
    // up the path are not.
    EXPECT_EQ(texts, (std::multiset<std::string>{"◎ a/x", "◎ other/y", "◎ a/side/y"}));
    // root, a, other, a/side, and the two loop links counted as folders not entered.
    EXPECT_EQ(s.cnt.Folders, 6);
}

TEST(Walk, LinkToAnOuterFolderEndsWhenItLeadsBackIn) {
    // root/up points at the folder holding root; from there root is reached again by
    // an ordinary folder entry, not a link.
    test::TempTree outer, dst;
    outer.File("root/x", "", T0);
    outer.File("beside", "", T0);
    ASSERT_EQ(::symlink(outer.Root().c_str(), outer.Path("root/up").c_str()), 0);
    Search s;
    s.Run(outer.Path("root"), dst.Root());
    std::multiset<std::string> texts;
    for (auto& t : s.Texts()) texts.insert(t);
    EXPECT_EQ(texts, (std::multiset<std::string>{"◎ x", "◎ up/beside"}));
    EXPECT_EQ(s.cnt.Folders, 3);  // root, up, and up/root counted but not entered
}

TEST(Walk, NamesThatAreNotUtf8AreKeptByteExact) {
    test::TempTree src, dst;
    const std::string bad = "caf\xe9-\xff.txt";
    test::WriteFileAt(src.Root() + "/" + bad, "x", T0);
    Search s;
    s.Run(src.Root(), dst.Root());
    ASSERT_EQ(s.list.Count(), 1u);
    EXPECT_EQ(std::string(s.list.Entries().RelPath(0)), bad);
    EXPECT_EQ(s.list.Text(0), "◎ caf\xEF\xBF\xBD-\xEF\xBF\xBD.txt");
}

TEST(Walk, PathsLongerThanPathMax) {
    test::TempTree src, dst;
    const std::string part(200, 'p');
    int fd = ::open(src.Root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 25; ++i) {  // 25 * 201 bytes > 4096
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
        int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    int file = ::openat(fd, "deep.txt", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(fd);
    Search s;
    s.Run(src.Root(), dst.Root());
    ASSERT_EQ(s.list.Count(), 1u);
    EXPECT_GT(s.list.Entries().RelPath(0).size(), 4096u);
    EXPECT_EQ(s.cnt.Folders, 26);
}

TEST(Walk, SpecialFilesCountAsFilesWithoutStamp) {
    test::TempTree src, dst;
    ASSERT_EQ(::mkfifo(src.Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(src.Path("fifo2").c_str(), 0600), 0);
    dst.File("fifo2", "", T0);
    ASSERT_EQ(::symlink("/nonexistent/target", src.Path("broken").c_str()), 0);
    Search s;
    s.Run(src.Root(), dst.Root());
    EXPECT_EQ(s.list.Count(), 0u);
    EXPECT_EQ(s.cnt, (SearchCounts{0, 0, 1, 2, 1}));
}

TEST(Walk, UnreadableFolderIsCountedAndPassedOver) {
    test::TempTree src, dst;
    src.File("locked/x", "", T0);
    src.File("y", "", T0);
    ASSERT_EQ(::chmod(src.Path("locked").c_str(), 0), 0);
    // Root reads every folder, so the walk runs in a child that has dropped to nobody.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        Search s;
        s.Run(src.Root(), dst.Root());
        const bool ok = s.Texts() == std::vector<std::string>{"◎ y"} && s.cnt.Folders == 2 &&
                        s.cnt.NewFiles == 1;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong result, 3: could not drop privileges";
}

void MakeParents(const NString& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
}

bool DropToNobody() {
    return ::geteuid() != 0 ||
           (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
}

std::string Describe(const Search& s) {
    std::string out;
    for (auto& t : s.Texts()) out += t + "\n";
    const SearchCounts& c = s.cnt;
    out += "new=" + std::to_string(c.NewFiles) + " newer=" + std::to_string(c.Newer) +
           " older=" + std::to_string(c.Older) + " equal=" + std::to_string(c.Equal) +
           " folders=" + std::to_string(c.Folders) + "\n";
    for (auto& m : s.host.messages) out += "message: " + m + "\n";
    return out;
}

TEST(Walk, DestinationFolderThatCanBeEnteredButNotListed) {
    // Stamps need only search permission: the files of such a folder are compared, so
    // a newer destination file is not listed as new.
    for (const mode_t mode : {0311, 0111}) {
        test::TempTree src, dst;
        for (const char* f : {"sub/equal", "sub/older", "sub/new", "sub/inner/equal"})
            src.File(f, "s", T0);
        dst.File("sub/equal", "d", T0);
        dst.File("sub/older", "d", T0 + 10);
        dst.File("sub/inner/equal", "d", T0);
        ASSERT_EQ(::chmod(dst.Path("sub").c_str(), mode), 0);
        const std::string got = InChild([&] {
            if (!DropToNobody()) return std::string("could not drop privileges");
            Search s;
            s.Run(src.Root(), dst.Root());
            return Describe(s);
        });
        EXPECT_EQ(got, "◎ sub/new\nnew=1 newer=0 older=1 equal=2 folders=3\n") << std::oct << mode;
    }
}

TEST(Walk, FoldersThatCannotBeReadAreCountedAndReported) {
    // As nobody: a source folder without read permission, one inside a folder that
    // cannot be entered, the source root itself, and a destination folder that exists
    // but cannot be reached. Each is counted once as a folder gone through and named
    // with the system's reason in the one message at the end; nothing in it is listed.
    struct Case {
        const char* name;
        std::vector<std::string> files;  // "s:" source, "d:" destination
        std::pair<std::string, mode_t> lock;
        std::string want;
        std::string unopened;
    };
    const std::vector<Case> cases = {
        {"unreadable subfolder",
         {"s:locked/x"},
         {"s:locked", 0300},
         "◎ y\nnew=1 newer=0 older=0 equal=0 folders=2\n",
         "s:locked"},
        {"a folder inside one that cannot be entered",
         {"s:outer/inner/x"},
         {"s:outer", 0644},
         "◎ y\nnew=1 newer=0 older=0 equal=0 folders=3\n",
         "s:outer/inner"},
        {"the source root", {}, {"s:", 0}, "new=0 newer=0 older=0 equal=0 folders=1\n", "s:"},
        {"a destination folder below one that cannot be searched",
         {"s:sub/deeper/x", "d:sub/deeper/x"},
         {"d:sub", 0644},
         "◎ y\nnew=1 newer=0 older=0 equal=0 folders=3\n",
         "d:sub/deeper"},
    };
    for (const Case& c : cases) {
        test::TempTree src, dst;
        auto at = [&](const std::string& tagged) {
            const test::TempTree& t = tagged[0] == 's' ? src : dst;
            const std::string rel = tagged.substr(2);
            return rel.empty() ? t.Root() : t.Path(rel);
        };
        src.File("y", "s", T0);
        for (const std::string& f : c.files) {
            MakeParents(at(f));
            test::WriteFileAt(at(f), "x", T0);
        }
        ASSERT_EQ(::chmod(at(c.lock.first).c_str(), c.lock.second), 0);
        const std::string got = InChild([&] {
            if (!DropToNobody()) return std::string("could not drop privileges");
            Search s;
            s.Run(src.Root(), dst.Root());
            return Describe(s) + "unopened=" + std::to_string(s.unopened.Total);
        });
        ::chmod(at(c.lock.first).c_str(), 0755);
        const std::string want = c.want +
                                 "message: 開けなかったため比較できなかったフォルダーが 1 "
                                 "件あります！！\n\n" +
                                 at(c.unopened) + "\n　" + std::strerror(EACCES) + "\nunopened=1";
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST(Walk, AFolderThatVanishedIsNotReported) {
    // A subfolder removed between its listing and its opening has nothing left out;
    // the walk counts it as tried, as before, and says nothing.
    test::TempTree src, dst;
    src.File("a/x", "s", T0);
    src.File("b/x", "s", T0);
    Search s;
    bool removed = false;
    s.host.onCount = [&] {
        if (removed) return;
        removed = true;
        const bool aFirst = s.list.Count() == 1 && s.list.Text(0) == "◎ a/x";
        std::filesystem::remove_all(src.Path(aFirst ? "b" : "a"));
    };
    FolderWalk walk(s.host, s.stop.get_token(), s.clock);
    walk.SetInFlight(1);  // so the second folder is opened after the pump, not ahead
    s.Ended(walk.Search(src.Root(), src.Root(), dst.Root(), s.cnt));
    EXPECT_TRUE(removed);
    EXPECT_TRUE(s.host.messages.empty());
    EXPECT_TRUE(walk.Unopened().Empty());
    EXPECT_EQ(s.cnt, (SearchCounts{1, 0, 0, 0, 3}));
}

// The lowest descriptor a child has free once it has closed all but the standard ones.
constexpr int kFirstFree = 3;

void KeepOnlyStandardDescriptors() {
    for (int fd = kFirstFree; fd < kes::test::kChildAnswerFd; ++fd) ::close(fd);
}

bool LimitDescriptors(rlim_t n) {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    rl.rlim_cur = n;
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

TEST(Walk, OutOfDescriptorsTheWalkClosesOuterLevelsFirst) {
    // Room for two levels' folders only: a tree ten deep still gives every count,
    // whatever number of levels the walk would like to keep open.
    test::TempTree src, dst;
    std::string path;
    for (int depth = 0; depth < 10; ++depth) {
        src.File(path + "a", "s", T0);
        src.File(path + "z", "s", T0);
        dst.File(path + "a", "d", T0);
        path += "d/";
    }
    for (const std::size_t open : {std::size_t{2}, FolderWalk::kOpenLevels}) {
        const std::string got = InChild([&] {
            KeepOnlyStandardDescriptors();
            if (!LimitDescriptors(kFirstFree + 4)) return std::string("no limit");
            Search s;
            s.openLevels = open;
            s.Run(src.Root(), dst.Root());
            return "new=" + std::to_string(s.cnt.NewFiles) +
                   " equal=" + std::to_string(s.cnt.Equal) +
                   " folders=" + std::to_string(s.cnt.Folders) +
                   " messages=" + std::to_string(s.host.messages.size());
        });
        EXPECT_EQ(got, "new=10 equal=10 folders=10 messages=0") << open;
    }
}

TEST(Walk, AFolderThatCannotBeOpenedForLackOfDescriptorsIsReported) {
    // The root's two folders take the first two free descriptors; the subfolder's
    // source or destination is the first that finds none. Its file is not compared (it
    // would be listed as new), the walk goes on, and one message names the folder.
    test::TempTree src, dst;
    src.File("a/x", "s", T0);
    dst.File("a/x", "d", T0);
    src.File("y", "s", T0);
    dst.File("y", "d", T0);
    const std::pair<int, NString> cases[] = {{kFirstFree + 2, src.Path("a")},
                                             {kFirstFree + 3, dst.Path("a")}};
    for (auto& [limit, folder] : cases) {
        const std::string got = InChild([&, limit = limit] {
            KeepOnlyStandardDescriptors();
            if (!LimitDescriptors(limit)) return std::string("no limit");
            Search s;
            s.Run(src.Root(), dst.Root());
            return Describe(s) + "unopened=" + std::to_string(s.unopened.Total);
        });
        EXPECT_EQ(got,
                  "new=0 newer=0 older=0 equal=1 folders=2\n"
                  "message: 開けなかったため比較できなかったフォルダーが 1 件あります！！\n\n" +
                      folder + "\n　" + std::strerror(EMFILE) + "\nunopened=1")
            << limit;
    }
}
#endif

}  // namespace
}  // namespace kes
