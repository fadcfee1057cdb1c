// A tree 100,000 folders deep, walked with 1,024 descriptors on a thread with a small
// stack: every count right, nothing passed over, no crash. The tree's paths are far
// longer than PATH_MAX, so it is made and removed relative to held descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "FolderWalk.h"
#include "InChild.h"
#include "SearchCounts.h"
#include "TempTree.h"

namespace kes::test {
namespace {

constexpr int kDepth = 100'000;
constexpr std::int64_t T0 = 1'700'000'000;
const char* const kLink = "d";  // every level's subfolder

int OpenDir(int at, const char* name) {
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool MakeFile(int dirfd, const std::string& name, std::int64_t mtime) {
    const int fd = ::openat(dirfd, name.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    const bool ok = ::write(fd, "x", 1) == 1 && ::futimens(fd, times) == 0;
    ::close(fd);
    return ok;
}

// Removes every entry of the folder but its subfolder kLink.
void RemoveFilesIn(int dirfd) {
    const int fd = ::dup(dirfd);
    if (fd < 0) return;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != ".." && n != kLink) names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) ::unlinkat(dirfd, n.c_str(), 0);
}

using ChainFiles = std::map<int, std::vector<std::pair<std::string, std::int64_t>>>;

// Makes root/d/d/.../d, kDepth folders below root, with files on some levels.
bool MakeChain(const NString& root, const ChainFiles& files) {
    int fd = OpenDir(AT_FDCWD, root.c_str());
    bool ok = true;
    for (int level = 0; fd >= 0; ++level) {
        if (auto it = files.find(level); it != files.end())
            for (const auto& [name, mtime] : it->second) ok = MakeFile(fd, name, mtime) && ok;
        if (level == kDepth) break;
        int next = -1;
        if (::mkdirat(fd, kLink, 0755) == 0) next = OpenDir(fd, kLink);
        ::close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    ::close(fd);
    return ok;
}

// Removes the chain below root, also one whose making stopped half-way: down to the
// deepest level holding one descriptor, then up through "..", emptying each level and
// removing the one below it.
bool RemoveChain(const NString& root) {
    int fd = OpenDir(AT_FDCWD, root.c_str());
    if (fd < 0) return false;
    int depth = 0;
    for (int next; (next = OpenDir(fd, kLink)) >= 0; ++depth) {
        ::close(fd);
        fd = next;
    }
    RemoveFilesIn(fd);
    for (; depth > 0; --depth) {
        const int up = OpenDir(fd, "..");
        ::close(fd);
        if (up < 0) return false;
        fd = up;
        if (::unlinkat(fd, kLink, AT_REMOVEDIR) != 0) {
            ::close(fd);
            return false;
        }
        RemoveFilesIn(fd);
    }
    ::close(fd);
    return true;
}

bool WriteAll(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// Puts a tmpfs of this process's own over the folder, in a mount namespace of its own,
// so that the tree vanishes with the process whatever happens to it. Deleting 200,000
// folders one by one takes minutes on a disk mounted with online discard; on tmpfs it
// takes a moment. Without root a user namespace gives the right to mount.
bool PrivateTmpfs(const NString& folder) {
    if (::unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        WriteAll("/proc/self/setgroups", "deny");
        if (!WriteAll("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteAll("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("kestrune-deep", folder.c_str(), "tmpfs", 0, "size=1g,nr_inodes=400k") == 0;
}

struct CountingHost final : ListingProgress {
    using ListingProgress::ListingProgress;
    int counterShows = 0;
    std::vector<std::string> messages;
    void Counted(const SearchCounts&) override { ++counterShows; }
    void LimitReached() override { messages.push_back(kListLimitMessage); }
};

struct UtcClock final : IStampClock {
    std::int64_t UtcOffsetNow() const override { return 0; }
};

struct WalkJob {
    NString from, to;
    std::string result;
};

// The whole search on its own thread, so that the test shows the walk's depth costs
// no stack.
void* RunWalk(void* arg) {
    auto* job = static_cast<WalkJob*>(arg);
    ResultGrid grid;
    TickedList list;
    CountingHost host(list, grid);
    SearchCounts cnt;
    UtcClock clock;
    FolderWalk walk(host, {}, clock);
    const WalkOutcome outcome = walk.Search(job->from, job->from, job->to, cnt);
    if (!outcome.Unopened.Empty())
        host.messages.push_back(UnopenedFoldersMessage(outcome.Unopened));
    std::string& r = job->result;
    r = "new=" + std::to_string(cnt.NewFiles) + " newer=" + std::to_string(cnt.Newer) +
        " older=" + std::to_string(cnt.Older) + " equal=" + std::to_string(cnt.Equal) +
        " folders=" + std::to_string(cnt.Folders) + " shown=" + std::to_string(host.counterShows) +
        " messages=" + std::to_string(host.messages.size()) + "\n";
    // Each entry as its number of "d/" steps, its name and its stamp, in name order
    // (the walk's order is the file system's).
    std::set<std::string> entries;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const std::string rel(list.Entries().RelPath(i));
        std::size_t steps = 0;
        while (rel.compare(steps * 2, 2, "d/") == 0) ++steps;
        entries.insert(rel.substr(steps * 2) + " " +
                       (list.Entries().Mark(i) == EntryMark::New ? "new " : "newer ") +
                       std::to_string(steps) + " " + list.Entries().SrcStamp(i).Text() + "\n");
    }
    for (const auto& e : entries) r += e;
    return nullptr;
}

// The walk with the descriptors limited to 1,024, on a thread with a 256 KiB stack.
std::string WalkWithFewDescriptors(const NString& from, const NString& to) {
    struct rlimit rl;
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = 1024;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return "could not limit the descriptors";
    WalkJob job{from, to, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t th;
    if (pthread_create(&th, &attr, RunWalk, &job) != 0) return "no thread";
    pthread_join(th, nullptr);
    return job.result;
}

TEST(DeepTree, HundredThousandLevelsWithAThousandDescriptors) {
    TempTree tmp;
    tmp.Dir("src");
    tmp.Dir("dst");
    // Equal files on levels spread down the chain (past the descriptor limit, past the
    // depth where a recursive walk ran out of stack), one newer and one older file, and
    // at the bottom one equal and one new file.
    ChainFiles src, dst;
    for (int level : {0, 1, 511, 1023, 2000, 17000, 50000, 99999, kDepth}) {
        src[level].push_back({"same", T0});
        dst[level].push_back({"same", T0});
    }
    src[30000].push_back({"newer", T0 + 10});
    dst[30000].push_back({"newer", T0});
    src[60000].push_back({"older", T0});
    dst[60000].push_back({"older", T0 + 10});
    src[kDepth].push_back({"new", T0});
    const NString from = tmp.Path("src"), to = tmp.Path("dst");

    long peakKiB = -1;
    std::string got = InChild([&] {
        std::string out = PrivateTmpfs(tmp.Root()) ? "on a private tmpfs\n" : "on the disk\n";
        if (::mkdir(from.c_str(), 0755) != 0 || ::mkdir(to.c_str(), 0755) != 0 ||
            !MakeChain(from, src) || !MakeChain(to, dst))
            return out + "could not make the tree";
        out += WalkWithFewDescriptors(from, to);
        struct rusage ru;
        ::getrusage(RUSAGE_SELF, &ru);
        out += "peak " + std::to_string(ru.ru_maxrss) + "\n";
        const bool removed = RemoveChain(from) && RemoveChain(to);
        struct stat st;
        out += removed && ::stat((from + "/d").c_str(), &st) != 0 &&
                       ::stat((to + "/d").c_str(), &st) != 0
                   ? "removed\n"
                   : "not removed\n";
        return out;
    });
    // A child that died on the disk leaves its tree: remove it here.
    RemoveChain(from);
    RemoveChain(to);
    EXPECT_FALSE(tmp.Exists("src/d"));
    EXPECT_FALSE(tmp.Exists("dst/d"));

    for (const char* where : {"on a private tmpfs\n", "on the disk\n"}) {
        if (got.rfind(where, 0) == 0) {
            std::printf("the tree was %s", where);
            got.erase(0, std::strlen(where));
        }
    }
    std::string walked = got;
    if (const auto at = got.find("peak "); at != std::string::npos) {
        peakKiB = std::stol(got.substr(at + 5));
        walked = got.substr(0, at) + got.substr(got.find('\n', at) + 1);
    }
    EXPECT_EQ(walked,
              "new=1 newer=1 older=1 equal=9 folders=100001 shown=100001 messages=0\n"
              "new new 100000 2023.11.14 22:13:20\n"
              "newer newer 30000 2023.11.14 22:13:30\n"
              "removed\n");
    // What depth may cost is memory: a few hundred bytes a level, not a buffer each.
    EXPECT_GT(peakKiB, 0);
    EXPECT_LT(peakKiB, 128 * 1024);
    std::printf("walk of %d levels: peak resident memory %ld KiB\n", kDepth, peakKiB);
}

// Resident memory at its peak above what it was when the peak was set back, in KiB.
long PeakAboveStartKiB(const std::function<void()>& fn) {
    auto field = [](const char* name) {
        long kib = -1;
        if (FILE* f = std::fopen("/proc/self/status", "r")) {
            char line[256];
            const std::size_t len = std::strlen(name);
            while (std::fgets(line, sizeof line, f))
                if (std::strncmp(line, name, len) == 0) kib = std::atol(line + len);
            std::fclose(f);
        }
        return kib;
    };
    if (!WriteAll("/proc/self/clear_refs", "5")) return -1;
    const long start = field("VmRSS:");
    fn();
    const long peak = field("VmHWM:");
    return start < 0 || peak < 0 ? -1 : peak - start;
}

}  // namespace

TEST(DeepTree, MemoryInFlightWithinHalfAgainOneAtATime) {
    // The same chain walked one request at a time and with requests in flight, each in
    // a process of its own: what the walk in flight holds on its way down (the workers,
    // the folders and entries they read ahead) costs at most half as much again.
    TempTree tmp;
    tmp.Dir("src");
    tmp.Dir("dst");
    ChainFiles src, dst;
    for (int level : {0, 5000, 50000, kDepth}) {
        src[level].push_back({"same", T0});
        dst[level].push_back({"same", T0});
    }
    src[kDepth].push_back({"new", T0});
    const NString from = tmp.Path("src"), to = tmp.Path("dst");
    const std::string got = InChild([&] {
        if (!PrivateTmpfs(tmp.Root())) return std::string("no private tmpfs");
        if (::mkdir(from.c_str(), 0755) != 0 || ::mkdir(to.c_str(), 0755) != 0 ||
            !MakeChain(from, src) || !MakeChain(to, dst))
            return std::string("could not make the tree");
        std::string out;
        for (int inFlight : {1, kDefaultInFlight}) {
            out += InChild([&] {
                std::string counts;
                const long kib = PeakAboveStartKiB([&] {
                    ResultGrid grid;
                    TickedList list;
                    CountingHost host(list, grid);
                    SearchCounts cnt;
                    UtcClock clock;
                    FolderWalk walk(host, {}, clock);
                    walk.SetInFlight(inFlight);
                    walk.Search(from, from, to, cnt);
                    counts = "new=" + std::to_string(cnt.NewFiles) +
                             " equal=" + std::to_string(cnt.Equal) +
                             " folders=" + std::to_string(cnt.Folders);
                });
                return counts + " " + std::to_string(kib) + "\n";
            });
        }
        return out;
    });
    if (got == "no private tmpfs") GTEST_SKIP() << "no private tmpfs can be mounted here";
    const std::string counts = "new=1 equal=4 folders=100001 ";
    const auto one = got.find('\n');
    ASSERT_NE(one, std::string::npos) << got;
    ASSERT_EQ(got.rfind(counts, 0), 0u) << got;
    ASSERT_EQ(got.compare(one + 1, counts.size(), counts), 0) << got;
    const long sequential = std::stol(got.substr(counts.size(), one - counts.size()));
    const long inFlight = std::stol(got.substr(one + 1 + counts.size()));
    std::printf("walk of %d levels above the start: %ld KiB one at a time, %ld KiB in flight\n",
                kDepth, sequential, inFlight);
    EXPECT_GT(sequential, 0);
    EXPECT_LE(inFlight * 2, sequential * 3) << got;
}

// A chain of folders with names of 200 bytes below `at`, made where `mode` is given;
// gives the deepest one open, or -1.
int LongChain(int at, int levels, int mode = -1) {
    static const std::string kName(200, 'L');
    int fd = ::dup(at);
    for (int i = 0; i < levels && fd >= 0; ++i) {
        if (mode >= 0 && ::mkdirat(fd, kName.c_str(), static_cast<mode_t>(mode)) != 0) {
            ::close(fd);
            return -1;
        }
        const int next = OpenDir(fd, kName.c_str());
        ::close(fd);
        fd = next;
    }
    return fd;
}

std::string ReadAt(int dirfd, const char* name) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("missing: ") + std::strerror(errno);
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n < 0 ? "unreadable" : std::string(buf, static_cast<std::size_t>(n));
}

// Removes everything below the folder, however deep, by descriptors.
void RemoveBelow(int dirfd) {
    const int fd = ::dup(dirfd);
    DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!d) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    for (const auto& n : names) {
        if (::unlinkat(dirfd, n.c_str(), 0) == 0) continue;
        const int sub = OpenDir(dirfd, n.c_str());
        if (sub < 0) continue;
        RemoveBelow(sub);
        ::close(sub);
        ::unlinkat(dirfd, n.c_str(), AT_REMOVEDIR);
    }
}

// Files whose paths are far longer than PATH_MAX are copied, replaced, given their
// folders' modes and deleted by the command line, each file's stamps taken below the
// two roots: none is taken for missing, none stops the run.
TEST(DeepTree, FilesPastPathMaxAreCopiedAndDeletedByTheCommandLine) {
    TempTree tmp;
    tmp.Dir("src");
    tmp.Dir("dst");
    tmp.Dir("empty");
    tmp.File("src/top.txt", "top", T0 + 10);
    constexpr int kLevels = 30;  // 30 names of 201 bytes: 6,030 bytes below the root
    const int src = OpenDir(AT_FDCWD, tmp.Path("src").c_str());
    const int dst = OpenDir(AT_FDCWD, tmp.Path("dst").c_str());
    ASSERT_GE(src, 0);
    ASSERT_GE(dst, 0);
    {
        const int mid = LongChain(src, 22, 0755);
        ASSERT_GE(mid, 0);
        ASSERT_TRUE(MakeFile(mid, "mid.txt", T0 + 10));
        const int deep = LongChain(mid, kLevels - 22, 0755);
        ASSERT_GE(deep, 0);
        ASSERT_TRUE(MakeFile(deep, "deep.txt", T0 + 10));
        ::close(mid);
        ::close(deep);
        // Folders of a mode of their own that the copy has to make.
        ASSERT_EQ(::mkdirat(src, "b", 0705), 0);
        const int b = OpenDir(src, "b");
        const int bDeep = LongChain(b, 25, 0705);
        ASSERT_GE(bDeep, 0);
        ASSERT_TRUE(MakeFile(bDeep, "new.txt", T0 + 10));
        ::close(b);
        ::close(bDeep);
        // An older copy at the bottom of the destination, to be replaced.
        const int old = LongChain(dst, kLevels, 0755);
        ASSERT_GE(old, 0);
        ASSERT_TRUE(MakeFile(old, "deep.txt", T0));
        ::close(old);
    }
    const auto cli = [&](const std::string& command, const NString& to) {
        std::vector<std::string> argv = {
            KESTRUNE_CLI,    command, "--no-progress", "--log", tmp.Path("run.log"),
            tmp.Path("src"), to};
        if (command == "delete") argv.insert(argv.begin() + 2, "--yes");
        return RunProgram(argv);
    };

    const ProgramResult copied = cli("copy", tmp.Path("dst"));
    EXPECT_EQ(copied.Status, 0) << copied.Err;
    EXPECT_EQ(copied.Out, "count=4 failed=0\n");
    EXPECT_EQ(copied.Err, "");
    EXPECT_EQ(tmp.Read("dst/top.txt"), "top");
    {
        const int mid = LongChain(dst, 22);
        const int deep = LongChain(dst, kLevels);
        ASSERT_GE(mid, 0);
        ASSERT_GE(deep, 0);
        EXPECT_EQ(ReadAt(mid, "mid.txt"), "x");
        EXPECT_EQ(ReadAt(deep, "deep.txt"), "x");
        struct stat st;
        ASSERT_EQ(::fstatat(deep, "deep.txt", &st, 0), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, T0 + 10);
        EXPECT_EQ(st.st_size, 1);
        const int b = OpenDir(dst, "b");
        const int bDeep = LongChain(b, 25);
        ASSERT_GE(bDeep, 0);
        EXPECT_EQ(ReadAt(bDeep, "new.txt"), "x");
        ASSERT_EQ(::fstat(bDeep, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0705u);
        for (const int fd : {mid, deep, b, bDeep}) ::close(fd);
    }
    // The next run finds every file equal.
    const ProgramResult again = cli("copy", tmp.Path("dst"));
    EXPECT_EQ(again.Status, 0) << again.Err;
    EXPECT_EQ(again.Out, "count=0 failed=0\n");

    // Against an empty folder every source file is new, and goes.
    const ProgramResult deleted = cli("delete", tmp.Path("empty"));
    EXPECT_EQ(deleted.Status, 0) << deleted.Err;
    EXPECT_EQ(deleted.Out, "count=4 failed=0\n");
    {
        const int deep = LongChain(src, kLevels);
        ASSERT_GE(deep, 0);
        struct stat st;
        EXPECT_NE(::fstatat(deep, "deep.txt", &st, 0), 0);
        EXPECT_EQ(errno, ENOENT);
        ::close(deep);
    }
    EXPECT_FALSE(tmp.Exists("src/top.txt"));

    RemoveBelow(src);
    RemoveBelow(dst);
    ::close(src);
    ::close(dst);
}

}  // namespace kes::test
