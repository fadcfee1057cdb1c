// kestrune-cli stopped by real signals, on a real tree and on slowfs: at the search,
// in the middle of a large file, between small files and after the last one. Each time
// no temporary file stays, each destination file is the old one or the new one, the
// summary is printed and the exit status is 128 + the signal; a second SIGINT while the
// run is stopping ends it at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "FileSystem.h"
#include "Injected.h"
#include "SlowDisk.h"
#include "TempTree.h"

namespace kes::test {

namespace {

constexpr std::int64_t kOld = 1'600'000'000;
constexpr std::int64_t kNew = 1'700'000'000;

std::string Content(std::size_t i, char version, std::size_t size) {
    std::string s(size, version);
    const std::string mark = std::to_string(i);
    s.replace(0, std::min(mark.size(), size), mark.substr(0, size));
    return s;
}

// A source of count files of size bytes and a destination holding an older version of
// each; dst may be given (a folder on slowfs).
struct Trees {
    TempTree t;
    NString src, dst, log;
    std::size_t count = 0, size = 0;

    // The old files are written through writeRoot, the destination seen apart from the
    // slow mount (its backing folder), when given.
    void Make(std::size_t n, std::size_t bytes, const NString& dstRoot = {},
              const NString& writeRoot = {}) {
        count = n;
        size = bytes;
        src = t.Path("src");
        dst = dstRoot.empty() ? t.Path("dst") : dstRoot;
        log = t.Path("run.log");
        const NString w = writeRoot.empty() ? dst : writeRoot;
        ::mkdir(w.c_str(), 0755);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string rel = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            t.File("src/" + rel, Content(i, 'n', bytes), kNew);
            ::mkdir((w + "/d" + std::to_string(i % 7)).c_str(), 0755);
            WriteFileAt(w + "/" + rel, Content(i, 'o', bytes), kOld);
        }
    }
    NString Dst(std::size_t i) const {
        return dst + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    }
    // Files that are whole and new; fails the test on any that is neither old nor new.
    std::size_t CheckOldOrNew(const NString& in) const {
        std::size_t fresh = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const NString path = in + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            const std::string now = ReadFileAt(path);
            const std::int64_t mtime = StatPath(path).MtimeSec;
            const bool isOld = now == Content(i, 'o', size) && mtime == kOld;
            const bool isNew = now == Content(i, 'n', size) && mtime == kNew;
            EXPECT_TRUE(isOld || isNew) << path << ": " << now.size() << " bytes";
            fresh += isNew;
        }
        return fresh;
    }
    // Files that are whole and new now, without judging the others.
    std::size_t NewIn(const NString& in) const {
        std::size_t fresh = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const NString path = in + "/d" + std::to_string(i % 7) + "/f" + std::to_string(i);
            fresh += StatPath(path).MtimeSec == kNew && ReadFileAt(path) == Content(i, 'n', size);
        }
        return fresh;
    }
    std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> a = {KESTRUNE_CLI, "copy", "--progress", "--log", log};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(src);
        a.push_back(dst);
        return a;
    }
};

// A temporary file below root that holds part of a copy.
bool PartWritten(const NString& root, std::size_t whole) {
    for (const NString& p : TempFilesBelow(root)) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && st.st_size > 0 &&
            static_cast<std::size_t>(st.st_size) < whole)
            return true;
    }
    return false;
}

// Waits, for at most a minute, until a copy below root is part written.
void WaitForPartWritten(const NString& root, std::size_t whole) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!PartWritten(root, whole) && std::chrono::steady_clock::now() < until) {
    }
}

// The last line of the run's log: its closing line, with how the run ended.
std::string LogEnd(const NString& log) {
    const std::string text = ReadFileAt(log);
    const std::size_t end = text.rfind("\tend\t");
    if (end == std::string::npos) return "(no end line)";
    const std::size_t resultAt = text.find('\t', text.find('\t', end + 5) + 1) + 1;
    return text.substr(resultAt, text.find('\t', resultAt) - resultAt);
}

// Every request to a slowfs mount waits while this lives.
class Frozen {
  public:
    explicit Frozen(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~Frozen() { Thaw(); }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    void Thaw() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

  private:
    pid_t pid_;
};

void ExpectStoppedBy(ChildProgram& p, int sig, const char* name) {
    EXPECT_EQ(p.Wait(), 128 + sig) << p.Err();
    EXPECT_FALSE(p.Killed());
    EXPECT_EQ(p.Out().rfind("count=", 0), 0u) << p.Out();  // the summary was printed
    EXPECT_NE(p.Err().find(std::string("stopped by ") + name), std::string::npos) << p.Err();
}

struct SlowDst : ::testing::Test {
    Trees trees;
    std::unique_ptr<SlowMount> mount;
    NString backing;
    void SetUp() override {
        if (const std::string why = FuseUnusableReason(); !why.empty())
            GTEST_SKIP() << "no FUSE here, slowfs cannot be mounted: " << why;
        backing = trees.t.Path("back");
        trees.t.Dir("back");
        mount = std::make_unique<SlowMount>(backing, trees.t.Path("mnt"), 2);
        ASSERT_TRUE(mount->Mounted()) << mount->Error();
    }
    void TearDown() override { mount.reset(); }
};

}  // namespace

TEST(Signals, BetweenSmallFilesTheRunStopsAsEndDoes) {
    const std::pair<int, const char*> sigs[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (auto [sig, name] : sigs) {
        Trees trees;
        trees.Make(1000, 100);
        ChildProgram p(trees.Args());
        ASSERT_TRUE(p.WaitForErr("copy: 1/1,000 files")) << p.Err();
        p.Signal(sig);
        ExpectStoppedBy(p, sig, name);
        const std::size_t fresh = trees.CheckOldOrNew(trees.dst);
        EXPECT_GT(fresh, 0u) << name;
        EXPECT_LT(fresh, trees.count) << name;
        EXPECT_TRUE(TempFilesBelow(trees.dst).empty()) << name;
        EXPECT_EQ(LogEnd(trees.log), "stopped") << name;
        // The log names as copied exactly the files that are new now.
        const std::string log = ReadFileAt(trees.log);
        std::size_t logged = 0;
        for (std::size_t at = 0; (at = log.find("\tok\t", at)) != std::string::npos; ++at) ++logged;
        EXPECT_EQ(logged, fresh) << name;
    }
}

TEST(Signals, InTheMiddleOfALargeFileItsCopyIsDropped) {
    // Caught while a temporary file holds part of a copy; a round whose run was quicker
    // than the look is tried again.
    int caught = 0;
    for (int round = 0; round < 20 && caught < 3; ++round) {
        Trees trees;
        trees.Make(3, 32u << 20);
        ChildProgram p(trees.Args({"--no-progress"}));
        bool mid = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int status = -1;
        while (!(mid = PartWritten(trees.dst, trees.size)) &&
               std::chrono::steady_clock::now() < until) {
            if (::waitpid(p.Pid(), &status, WNOHANG) == p.Pid()) break;
        }
        if (!mid) continue;
        p.Signal(SIGTERM);
        ++caught;
        EXPECT_EQ(p.Wait(), 128 + SIGTERM) << p.Err();
        EXPECT_LT(trees.CheckOldOrNew(trees.dst), trees.count);
        EXPECT_TRUE(TempFilesBelow(trees.dst).empty());
        EXPECT_EQ(LogEnd(trees.log), "stopped");
    }
    EXPECT_GT(caught, 0);
}

TEST_F(SlowDst, AtTheSearchNothingIsCopied) {
    // The destination's stamps come one at a time, each after the delay.
    trees.Make(600, 10, trees.t.Path("mnt"), backing);
    ChildProgram p(trees.Args({"--in-flight", "1"}));
    ASSERT_TRUE(p.WaitForErr("searching: ")) << p.Err();
    p.Signal(SIGINT);
    ExpectStoppedBy(p, SIGINT, "SIGINT");
    EXPECT_EQ(p.Out(), "count=0 failed=0\n");
    EXPECT_EQ(trees.CheckOldOrNew(backing), 0u);
    EXPECT_TRUE(TempFilesBelow(backing).empty());
    EXPECT_EQ(StatPath(trees.log).Kind, FileKind::None);  // no run, no record
}

TEST_F(SlowDst, InTheMiddleOfAFileHeldUpByTheDiskItsCopyIsDropped) {
    trees.Make(3, 8u << 20, trees.t.Path("mnt"), backing);
    ChildProgram p(trees.Args());
    WaitForPartWritten(backing, trees.size);
    {
        // The disk holds the copy up in the middle of the file while the signal comes.
        Frozen frozen(mount->Pid());
        ASSERT_TRUE(PartWritten(backing, trees.size));
        p.Signal(SIGTERM);
    }
    ExpectStoppedBy(p, SIGTERM, "SIGTERM");
    EXPECT_LT(trees.CheckOldOrNew(backing), trees.count);
    EXPECT_TRUE(TempFilesBelow(backing).empty());
    EXPECT_EQ(LogEnd(trees.log), "stopped");
}

TEST_F(SlowDst, AfterTheLastFileTheBatchIsPutInPlaceOrDroppedWhole) {
    // Every file is copied to its temporary file; the run is taking them, flushing the
    // last batch and putting it in place, held there by the disk, when the signal comes. A round
    // whose run got past that before the look is tried again.
    int caught = 0;
    for (int round = 0; round < 5 && caught == 0; ++round) {
        trees.Make(40, 1000, trees.t.Path("mnt"), backing);
        ChildProgram p(trees.Args());
        auto copied = [&] {
            std::size_t whole = trees.NewIn(backing);
            for (const NString& temp : TempFilesBelow(backing))
                whole += StatPath(temp).Size == trees.size;
            return whole;
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (copied() < trees.count && std::chrono::steady_clock::now() < until) {
        }
        {
            Frozen frozen(mount->Pid());
            int status = 0;
            if (::waitpid(p.Pid(), &status, WNOHANG) != 0 || copied() < trees.count) {
                p.Signal(SIGKILL);
                continue;
            }
            ++caught;
            p.Signal(SIGHUP);
        }
        ExpectStoppedBy(p, SIGHUP, "SIGHUP");
        EXPECT_TRUE(TempFilesBelow(backing).empty());
        // Copies staged ahead of the run's point are dropped; every one it counted is in
        // place, and the log says so of each.
        const std::size_t fresh = trees.CheckOldOrNew(backing);
        EXPECT_EQ(p.Out(), "count=" + std::to_string(fresh) + " failed=0\n");
        const std::string log = ReadFileAt(trees.log);
        std::size_t logged = 0;
        for (std::size_t at = 0; (at = log.find("\tok\t", at)) != std::string::npos; ++at) ++logged;
        EXPECT_EQ(logged, fresh);
        EXPECT_EQ(LogEnd(trees.log), "stopped");
    }
    EXPECT_GT(caught, 0);
}

TEST_F(SlowDst, ASecondSigintWhileStoppingEndsAtOnce) {
    trees.Make(3, 8u << 20, trees.t.Path("mnt"), backing);
    ChildProgram p(trees.Args());
    WaitForPartWritten(backing, trees.size);
    Frozen frozen(mount->Pid());
    ASSERT_TRUE(PartWritten(backing, trees.size));
    p.Signal(SIGINT);
    // The first is taken (and the run is stopping, held up by the disk) before the second.
    while (p.Pending(SIGINT)) {
    }
    p.Signal(SIGINT);
    // Requests the disk has been given are finished before a thread can end.
    frozen.Thaw();
    EXPECT_EQ(p.Wait(), 128 + SIGINT);
    EXPECT_TRUE(p.Killed());
    EXPECT_EQ(p.Out(), "");  // no summary: ended at once
}

}  // namespace kes::test
