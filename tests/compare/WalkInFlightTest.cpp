// The walk with requests in flight against the same walk one request at a time, its
// reference: both give the same entries, grid, counters, messages and flags on every
// kind of tree and on random trees, past the limit, at End, and out of descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FolderWalk.h"
#include "InChild.h"
#include "SearchCounts.h"
#include "TempTree.h"

#ifndef _WIN32
#include <dirent.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kes {
namespace {

constexpr std::int64_t T0 = 1700000000;

struct UtcClock final : IStampClock {
    std::int64_t UtcOffsetNow() const override { return 0; }
};

// Everything a search shows or leaves behind, as text, so two searches compare whole.
struct Outcome {
    std::vector<std::string> Entries;  // text and both stamps
    std::vector<std::string> Grid;
    std::vector<std::string> CounterShows;
    std::vector<std::string> Messages;
    std::string Counts;
    std::string Unopened;
    bool Over = false;
    bool operator==(const Outcome&) const = default;
    std::string Text() const {
        std::string t;
        for (const auto* part : {&Entries, &Grid, &CounterShows, &Messages})
            for (const auto& line : *part) t += line + "\n";
        return t + Counts + " " + Unopened + (Over ? " over" : "");
    }
};

std::string CountText(const SearchCounts& c) {
    return std::to_string(c.NewFiles) + "/" + std::to_string(c.Newer) + "/" +
           std::to_string(c.Older) + "/" + std::to_string(c.Equal) + "/" +
           std::to_string(c.Folders);
}

struct Host final : ListingProgress {
    using ListingProgress::ListingProgress;
    Outcome* out = nullptr;
    std::stop_source* stop = nullptr;
    int endAtShow = 0;  // End pressed while the n-th counter update is shown (0: {})
    void Counted(const SearchCounts& c) override {
        out->CounterShows.push_back(CountText(c));
        if (endAtShow > 0 && static_cast<int>(out->CounterShows.size()) == endAtShow)
            stop->request_stop();
    }
    void LimitReached() override { out->Messages.push_back(kListLimitMessage); }
};

struct Options {
    int limit = kListLimit;
    int endAtShow = 0;
    std::size_t openLevels = FolderWalk::kOpenLevels;
};

Outcome Search(const NString& from, const NString& to, int inFlight, const Options& o) {
    Outcome out;
    ResultGrid grid;
    for (int c = 0; c < 4; ++c) grid.SetCell(c, 0, kGridHeader[c]);
    TickedList list;
    Host host(list, grid);
    std::stop_source stop;
    host.out = &out;
    host.stop = &stop;
    host.endAtShow = o.endAtShow;
    SearchCounts cnt;
    UtcClock clock;
    FolderWalk walk(host, stop.get_token(), clock);
    walk.SetInFlight(inFlight);
    walk.SetListLimit(o.limit);
    walk.SetOpenLevels(o.openLevels);
    const WalkOutcome outcome = walk.Search(from, from, to, cnt);
    out.Over = outcome.CutShort;
    if (!outcome.Unopened.Empty()) out.Messages.push_back(UnopenedFoldersMessage(outcome.Unopened));
    for (std::size_t i = 0; i < list.Count(); ++i)
        out.Entries.push_back(list.Text(i) + " " + list.Entries().SrcStamp(i).Text() + " " +
                              list.Entries().DstStamp(i).Text());
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < 4; ++c) out.Grid.push_back(grid.Cells(c, r));
    out.Counts = CountText(cnt);
    const WalkFailures& failed = walk.Unopened();
    out.Unopened = std::to_string(failed.Total);
    for (const FileFailure& f : failed.First) out.Unopened += " " + DisplayText(f.Path);
    return out;
}

// The reference and the walk in flight at several widths, with and without a limit that
// the tree reaches, and with End pressed at several points.
void ExpectSameAsSequential(const NString& from, const NString& to, int listed) {
    std::vector<Options> cases = {{}, {0, 0}, {1, 0}, {kListLimit, 0, 2}};
    if (listed > 2) cases.push_back({listed / 2, 0});
    for (int end : {1, 2, 5}) cases.push_back({kListLimit, end});
    for (const Options& o : cases) {
        const Outcome ref = Search(from, to, 1, o);
        for (int n : {2, 3, 32}) {
            SCOPED_TRACE("in flight " + std::to_string(n) + ", limit " + std::to_string(o.limit) +
                         ", End at show " + std::to_string(o.endAtShow));
            const Outcome got = Search(from, to, n, o);
            EXPECT_EQ(got.Entries, ref.Entries);
            EXPECT_EQ(got.Counts, ref.Counts);
            EXPECT_EQ(got.CounterShows, ref.CounterShows);
            EXPECT_EQ(got.Messages, ref.Messages);
            EXPECT_EQ(got.Over, ref.Over);
            EXPECT_EQ(got.Unopened, ref.Unopened);
            EXPECT_EQ(got.Grid, ref.Grid);
        }
    }
}

int Listed(const NString& from, const NString& to) {
    const Outcome o = Search(from, to, 1, {0, 0});
    return static_cast<int>(o.Entries.size());
}

// A random tree pair: folders nested a few levels, files new, newer, older and equal,
// destination folders missing or files in their place, Thumbs.db, and on POSIX links to
// files and folders (loops among them) and special files.
void MakeRandomTrees(test::TempTree& src, test::TempTree& dst, unsigned seed) {
    std::mt19937 rnd(seed);
    auto pick = [&](int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n)); };
    std::vector<std::string> folders = {""};
    const int nFolders = 1 + pick(25);
    for (int i = 0; i < nFolders; ++i) {
        const std::string parent =
            folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
        const std::string f = parent + "d" + std::to_string(i) + "/";
        src.Dir(f);
        if (pick(6) != 0) dst.Dir(f);
        folders.push_back(f);
    }
    const int nFiles = pick(150);
    for (int i = 0; i < nFiles; ++i) {
        const std::string folder =
            folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
        const int odd = pick(30);
        const std::string name = odd == 0   ? "Thumbs.db"
                                 : odd == 1 ? ".kestrune-0123456789abcdef.tmp"
#ifndef _WIN32
                                 : odd == 2 ? "n\xff" + std::to_string(i)
#endif
                                            : "f" + std::to_string(i);
        const std::string rel = folder + name;
        if (src.Exists(rel)) continue;
        const std::int64_t t = T0 + 2 * pick(1000);
        src.File(rel, "s", t);
        switch (pick(5)) {
            case 0:
                break;  // new
            case 1:
                if (dst.Exists(folder)) dst.File(rel, "d", t - 2 * (1 + pick(50)));
                break;
            case 2:
                if (dst.Exists(folder)) dst.File(rel, "d", t + 2 * (1 + pick(50)));
                break;
            case 3:
                if (dst.Exists(folder)) dst.File(rel, "d", t + pick(2));
                break;
            default:
                if (dst.Exists(folder)) dst.Dir(rel);  // a folder where the file is
                break;
        }
    }
#ifndef _WIN32
    const int nLinks = pick(6);
    for (int i = 0; i < nLinks; ++i) {
        const std::string at =
            folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))] + "link" +
            std::to_string(i);
        const std::string to =
            folders[static_cast<std::size_t>(pick(static_cast<int>(folders.size())))];
        ::symlink(src.Path(to.empty() ? "." : to).c_str(), src.Path(at).c_str());
    }
    if (pick(3) == 0) ::mkfifo(src.Path(folders.back() + "fifo").c_str(), 0644);
    if (pick(3) == 0) ::symlink("nowhere", src.Path("dangling").c_str());
#endif
}

TEST(WalkInFlight, SameAsSequentialOnRandomTrees) {
    for (unsigned seed = 1; seed <= 30; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        test::TempTree src, dst;
        MakeRandomTrees(src, dst, seed);
        ExpectSameAsSequential(src.Root(), dst.Root(), Listed(src.Root(), dst.Root()));
    }
}

TEST(WalkInFlight, SameAsSequentialOnEveryKindOfTree) {
    struct Case {
        const char* name;
        std::function<void(test::TempTree&, test::TempTree&)> make;
    };
    const std::vector<Case> cases = {
        {"empty", [](auto&, auto&) {}},
        {"one flat folder larger than a read batch",
         [](auto& s, auto& d) {
             for (int i = 0; i < 2500; ++i) {
                 s.File("f" + std::to_string(i), "", T0 + 2 * (i % 7));
                 if (i % 3 == 0) d.File("f" + std::to_string(i), "", T0);
             }
         }},
        {"a chain of folders",
         [](auto& s, auto&) {
             std::string rel;
             for (int i = 0; i < 60; ++i) {
                 rel += "c/";
                 s.File(rel + "x", "", T0);
             }
         }},
        {"many empty folders, no destination folder at all",
         [](auto& s, auto&) {
             for (int i = 0; i < 300; ++i) s.Dir("e" + std::to_string(i) + "/f");
             s.File("e7/f/x", "", T0);
         }},
        {"Thumbs.db, hidden files and our own temporary files",
         [](auto& s, auto& d) {
             s.File("Thumbs.db", "", T0);
             s.File("a/Thumbs.db", "", T0);
             s.File(".h", "", T0 + 4);
             d.File(".h", "", T0);
             s.File(".kestrune-0123456789abcdef.tmp", "", T0);
             s.File("a/.kestrune-fedcba9876543210.tmp", "", T0);
             s.File(".kestrune-0123456789abcde.tmp", "", T0);      // not ours: 15 digits
             s.File(".kestrune-00000000000000aa.tmp/in", "", T0);  // a folder: walked
         }},
        {"a tree deeper than the folders kept open, files around every subfolder",
         [](auto& s, auto& d) {
             std::string rel;
             for (int i = 0; i < 150; ++i) {
                 s.File(rel + "a", "", T0 + 2);
                 s.File(rel + "z", "", T0);
                 if (i < 100) d.File(rel + "a", "", T0);
                 rel += "d/";
             }
         }},
#ifndef _WIN32
        {"link loops and a link to a file",
         [](auto& s, auto&) {
             s.File("a/x", "", T0);
             ::symlink(s.Root().c_str(), s.Path("a/up").c_str());
             ::symlink("../a", s.Path("a/self").c_str());
             s.File("other/y", "", T0);
             ::symlink(s.Path("other").c_str(), s.Path("a/side").c_str());
             ::symlink(s.Path("other/y").c_str(), s.Path("a/ylink").c_str());
         }},
        {"names that are not UTF-8",
         [](auto& s, auto& d) {
             s.File("bad\xff/n\xfe", "", T0 + 2);
             d.File("bad\xff/n\xfe", "", T0);
         }},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree src, dst;
        c.make(src, dst);
        ExpectSameAsSequential(src.Root(), dst.Root(), Listed(src.Root(), dst.Root()));
    }
}

#ifndef _WIN32
// Both walks in a child that has dropped to nobody or has few descriptors.
std::string BothInChild(const NString& from, const NString& to,
                        const std::function<bool()>& setUp) {
    return test::InChild([&] {
        if (!setUp()) return std::string("set-up failed");
        const Outcome ref = Search(from, to, 1, {});
        const Outcome got = Search(from, to, 32, {});
        return got == ref ? "same: " + ref.Text()
                          : "differ:\n" + ref.Text() + "\n--\n" + got.Text();
    });
}

TEST(WalkInFlight, FolderThatCannotBeOpenedAsSequential) {
    test::TempTree src, dst;
    src.File("locked/x", "", T0);
    src.File("y", "", T0);
    src.File("z/w", "", T0);
    ASSERT_EQ(::chmod(src.Path("locked").c_str(), 0), 0);
    const std::string got = BothInChild(src.Root(), dst.Root(), [] {
        return ::geteuid() != 0 ||
               (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
    });
    ::chmod(src.Path("locked").c_str(), 0755);
    EXPECT_EQ(got.substr(0, 6), "same: ") << got;
    EXPECT_NE(got.find("2/0/0/0/3"), std::string::npos) << got;  // y and w; locked counted
}

TEST(WalkInFlight, EveryKindOfFolderThatCannotBeOpenedAsSequential) {
    // As nobody: the source root, a folder inside one that cannot be entered, a
    // destination folder that cannot be reached, and more locked folders than the
    // message names, among folders that can be read. Both walks count, list and name
    // the same folders in the same order.
    struct Case {
        const char* name;
        std::function<void(test::TempTree&, test::TempTree&)> make;
        std::vector<std::pair<std::string, mode_t>> locks;  // "s:" source, "d:" destination
        const char* counts;
        std::size_t unopened;
    };
    const std::vector<Case> cases = {
        {"the source root",
         [](auto& s, auto&) { s.File("a/x", "", T0); },
         {{"s:", 0}},
         "0/0/0/0/1",
         1},
        {"a folder inside one that cannot be entered",
         [](auto& s, auto&) {
             s.File("outer/inner/x", "", T0);
             s.File("outer/y", "", T0);
             s.File("z", "", T0);
         },
         {{"s:outer", 0644}},
         "1/0/0/1/3",  // outer/y cannot be stat'ed: no stamp, so equal to none
         1},
        {"a destination folder below one that cannot be searched",
         [](auto& s, auto& d) {
             s.File("sub/deeper/x", "", T0);
             d.File("sub/deeper/x", "", T0);
             s.File("sub/w", "", T0);
         },
         {{"d:sub", 0644}},
         "1/0/0/0/3",
         1},
        {"more locked folders than the message names",
         [](auto& s, auto&) {
             for (int i = 0; i < 24; ++i) {
                 s.File("l" + std::to_string(i) + "/x", "", T0);
                 s.File("o" + std::to_string(i) + "/x", "", T0);
             }
         },
         {},
         "24/0/0/0/49",
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempTree src, dst;
        c.make(src, dst);
        std::vector<std::pair<NString, mode_t>> locks;
        for (auto& [where, mode] : c.locks) {
            const test::TempTree& t = where[0] == 's' ? src : dst;
            locks.emplace_back(where.size() == 2 ? t.Root() : t.Path(where.substr(2)), mode);
        }
        if (c.locks.empty())
            for (int i = 0; i < 24; ++i) locks.emplace_back(src.Path("l" + std::to_string(i)), 0);
        for (auto& [path, mode] : locks) ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        const std::string got = BothInChild(src.Root(), dst.Root(), [] {
            return ::geteuid() != 0 ||
                   (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
        });
        for (auto& [path, mode] : locks) ::chmod(path.c_str(), 0755);
        EXPECT_EQ(got.substr(0, 6), "same: ") << got;
        EXPECT_NE(got.find(std::string(c.counts) + " " + std::to_string(c.unopened)),
                  std::string::npos)
            << got;
    }
}

// Closes every descriptor but the child's answer and allows `limit` in all.
bool LimitDescriptors(rlim_t limit) {
    for (int fd = 3; fd < test::kChildAnswerFd; ++fd) ::close(fd);
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    rl.rlim_cur = limit;
    return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

TEST(WalkInFlight, FewDescriptorsOnTheWayBackUpAsSequential) {
    // A tree deeper than the descriptors allow to hold open, files and a side folder on
    // every level: on its way back up the walk opens closed levels again while the
    // workers hold folders of their own. Each level is then opened again, never taken
    // for lost, as alone.
    test::TempTree src, dst;
    std::string rel;
    for (int depth = 0; depth < 70; ++depth) {
        for (int i = 0; i < 10; ++i) src.File(rel + "f" + std::to_string(i), "s", T0 + 2);
        src.File(rel + "side/x", "s", T0);
        dst.File(rel + "f0", "d", T0);
        rel += "d/";
    }
    for (rlim_t limit = 40; limit <= 76; limit += 4) {
        for (int run = 0; run < 3; ++run) {
            const std::string got =
                BothInChild(src.Root(), dst.Root(), [limit] { return LimitDescriptors(limit); });
            EXPECT_EQ(got.substr(0, 6), "same: ") << limit << "\n" << got;
            EXPECT_EQ(got.find("開けなかったため"), std::string::npos) << limit << "\n" << got;
            EXPECT_NE(got.find("700/70/0/0/140"), std::string::npos) << limit << "\n" << got;
        }
    }
}

// How many descriptors the process holds now.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
        --n;  // the listing's own
    }
    return n;
}

// Counts the descriptors at every folder gone through and keeps the most.
struct DescriptorWatch final : ListingProgress {
    using ListingProgress::ListingProgress;
    std::size_t most = 0;
    void Counted(const SearchCounts&) override { most = std::max(most, OpenDescriptors()); }
};

TEST(WalkInFlight, DescriptorsHeldAheadStayWithinAShareOfTheLimit) {
    // Thousands of subfolders side by side: the workers open them ahead of the walk,
    // which waits on them nearly all the time. However long it waits, the folders held
    // open here stay within an eighth of the descriptors allowed (two for each folder),
    // besides the walk's own, and the walk lists what it lists alone.
    test::TempTree src, dst;
    for (int i = 0; i < 3000; ++i) {
        src.File("s" + std::to_string(i) + "/x", "s", T0 + 2);
        if (i % 2 == 0) dst.File("s" + std::to_string(i) + "/x", "d", T0);
    }
    for (const rlim_t limit : {160, 1024}) {
        const std::string got = test::InChild([&] {
            if (!LimitDescriptors(limit)) return std::string("set-up failed");
            const Outcome ref = Search(src.Root(), dst.Root(), 1, {0, 0});
            const std::size_t before = OpenDescriptors();
            ResultGrid grid;
            TickedList list;
            DescriptorWatch watch(list, grid);
            SearchCounts cnt;
            UtcClock clock;
            FolderWalk walk(watch, {}, clock);
            walk.SetInFlight(64);
            walk.SetListLimit(0);
            walk.Search(src.Root(), src.Root(), dst.Root(), cnt);
            const std::size_t allowed = before + 2 * (limit / 8) + 8;
            return std::string(CountText(cnt) == ref.Counts ? "same" : "differ") + " " +
                   (watch.most <= allowed ? "within" : "beyond") + " " +
                   std::to_string(watch.most) + " of " + std::to_string(allowed);
        });
        EXPECT_EQ(got.substr(0, 12), "same within ") << limit << ": " << got;
    }
}

TEST(WalkInFlight, OutOfDescriptorsAsSequential) {
    // With room for a few folders only, the workers find none for what they open ahead;
    // the walk opens those itself, making room as it does alone, and reports the same
    // folders, if any, it could not open.
    test::TempTree src, dst;
    std::string rel;
    for (int depth = 0; depth < 8; ++depth) {
        for (int i = 0; i < 3; ++i) {
            src.File(rel + "s" + std::to_string(i) + "/x", "s", T0 + 2);
            dst.File(rel + "s" + std::to_string(i) + "/x", "d", T0);
        }
        src.File(rel + "f", "s", T0);
        rel += "d/";
    }
    for (const rlim_t room : {2, 3, 4, 6, 9}) {
        const std::string got = BothInChild(src.Root(), dst.Root(), [room] {
            for (int fd = 3; fd < test::kChildAnswerFd; ++fd) ::close(fd);
            struct rlimit rl;
            if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
            rl.rlim_cur = 3 + room;
            return ::setrlimit(RLIMIT_NOFILE, &rl) == 0;
        });
        EXPECT_EQ(got.substr(0, 6), "same: ") << room << "\n" << got;
        // Too little room for the third level's folders: some are reported, as alone.
        EXPECT_EQ(got.find("開けなかったため") != std::string::npos, room <= 3) << room << "\n"
                                                                                << got;
    }
}
#endif

TEST(WalkInFlight, MissingRootsAsSequential) {
    test::TempTree t;
    t.File("src/x", "", T0);
    ExpectSameAsSequential(t.Path("nothing"), t.Path("src"), 0);
    ExpectSameAsSequential(t.Path("src"), t.Path("nothing"), 1);
}

TEST(WalkInFlight, ListingLimitEntersNoFolderPastIt) {
    // Limit 3, reached in whichever of the two folders comes first: its files are all
    // listed, as the sequential walk does, and nothing of the other one.
    test::TempTree src, dst;
    for (int i = 0; i < 5; ++i) {
        src.File("a/f" + std::to_string(i), "", T0);
        src.File("b/f" + std::to_string(i), "", T0);
    }
    for (int n : {1, 8}) {
        const Outcome o = Search(src.Root(), dst.Root(), n, {3, 0});
        EXPECT_TRUE(o.Over);
        ASSERT_EQ(o.Messages.size(), 1u);
        EXPECT_EQ(o.Messages[0], kListLimitMessage);
        ASSERT_EQ(o.Entries.size(), 5u);
        for (const auto& e : o.Entries) EXPECT_EQ(e.substr(0, 6), o.Entries[0].substr(0, 6)) << e;
        EXPECT_EQ(o.Counts, "5/0/0/0/2");  // the root and the folder walked
    }
}

}  // namespace
}  // namespace kes
