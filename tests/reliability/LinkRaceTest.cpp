// Links swapped into the trees at the very call of kestrune-cli where they would do harm,
// by a hook put in front of its C library (LinkSwapHook.c): no copy lands outside the
// destination, a root-only file reached through a new link goes to no one else, and a
// new folder is open to no one else before it takes its source folder's mode. A mount
// below the destination root is no link and is gone through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "EnvVars.h"
#include "FileSystem.h"
#include "Injected.h"
#include "TempTree.h"

namespace kes::test {

namespace {

namespace fs = std::filesystem;

// More calls of one kind than any of these runs makes: the loops below stop at the
// first call number the hook never reached.
constexpr int kMostCalls = 64;

struct Hook {
    std::string Call;  // openat, openat2, mkdirat, renameat
    std::string Name;  // the path the call is given, or its last part
    std::string Path;  // what is acted on
    std::string Link;  // the link put in its place, or
    std::string Mode;  // the file its mode is written to
    bool NoOpenat2 = false;
};

struct HookedRun {
    int Code = -1;
    bool Fired = false;
};

// kestrune-cli copy src dst in t with the hook acting at the nth such call.
HookedRun CopyWithHook(const TempTree& t, const Hook& hook, int nth) {
    const NString fired = t.Path("fired");
    ::unlink(fired.c_str());
    EnvVars env;
    env.Set("LD_PRELOAD", KESTRUNE_HOOK);
    env.Set("KES_HOOK_CALL", hook.Call.c_str());
    env.Set("KES_HOOK_NAME", hook.Name.c_str());
    env.Set("KES_HOOK_NTH", std::to_string(nth).c_str());
    env.Set("KES_HOOK_PATH", hook.Path.c_str());
    env.Set("KES_HOOK_LINK", hook.Link.empty() ? nullptr : hook.Link.c_str());
    env.Set("KES_HOOK_MODE", hook.Mode.empty() ? nullptr : hook.Mode.c_str());
    env.Set("KES_HOOK_FIRED", fired.c_str());
    env.Set("KES_NO_OPENAT2", hook.NoOpenat2 ? "1" : nullptr);
    HookedRun r;
    r.Code = Wait(Spawn({KESTRUNE_CLI, "copy", t.Path("src"), t.Path("dst")}));
    r.Fired = ::access(fired.c_str(), F_OK) == 0;
    return r;
}

std::set<std::string> NamesIn(const NString& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(fs::path(folder)))
        out.insert(e.path().filename().string());
    return out;
}

struct SwapCase {
    const char* Name;
    const char* Call;
    const char* CallName;
    bool DstHasSub;  // the destination folder is there before the run, with an old copy
};

const SwapCase kSwapCases[] = {
    {"the folder opened by name", "openat", "sub", true},
    {"the folder opened beneath the root", "openat2", "sub", true},
    {"the folder about to be made", "mkdirat", "sub", false},
    {"the folder opened after it was made", "openat", "sub", false},
    {"the copy put in place", "renameat", "a", true},
};

// A destination folder replaced by a link to an outside folder at any open, making or
// rename the run makes: whatever the run does then, the outside file keeps its content
// and time and the outside folder gets nothing new. With openat2 and without it.
TEST(LinkRace, ADestinationFolderSwappedForALinkLeadsNoCopyOutside) {
    for (const bool noOpenat2 : {false, true}) {
        for (const SwapCase& c : kSwapCases) {
            if (noOpenat2 && std::string(c.Call) == "openat2") continue;
            int nth = 1;
            for (; nth <= kMostCalls; ++nth) {
                SCOPED_TRACE(std::string(c.Name) + (noOpenat2 ? " without openat2" : "") +
                             ", call " + std::to_string(nth));
                TempTree t;
                t.File("src/sub/a", "new", kNew);
                t.File("outside/a", "outside", kOld);
                if (c.DstHasSub)
                    t.File("dst/sub/a", "old", kOld);
                else
                    t.Dir("dst");
                const Hook hook{c.Call, c.CallName, t.Path("dst/sub"), t.Path("outside"),
                                "",     noOpenat2};
                const HookedRun r = CopyWithHook(t, hook, nth);
                if (!r.Fired) break;
                EXPECT_EQ(t.Read("outside/a"), "outside");
                EXPECT_EQ(StatPath(t.Path("outside/a")).MtimeSec, kOld);
                EXPECT_EQ(NamesIn(t.Path("outside")), std::set<std::string>{"a"});
                EXPECT_TRUE(r.Code == 0 || r.Code == 1) << r.Code;
            }
            // The hook reached the call at least once, and not on every one there was.
            EXPECT_GT(nth, 1) << c.Name;
            EXPECT_LE(nth, kMostCalls) << c.Name;
        }
    }
}

// The copy that the swap comes too late for lands in the real folder, moved aside.
TEST(LinkRace, ACopyPutInPlaceAfterTheSwapLandsInTheFolderItWasMadeIn) {
    TempTree t;
    t.File("src/sub/a", "new", kNew);
    t.File("outside/a", "outside", kOld);
    t.File("dst/sub/a", "old", kOld);
    const Hook hook{"renameat", "a", t.Path("dst/sub"), t.Path("outside"), "", false};
    const HookedRun r = CopyWithHook(t, hook, 1);
    ASSERT_TRUE(r.Fired);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(t.Read("dst/sub.swapped/a"), "new");
    EXPECT_EQ(t.Read("outside/a"), "outside");
}

// A folder below the destination root that is a link when the run begins is refused,
// with the link named and the exit status 1.
TEST(LinkRace, ADestinationFolderThatIsALinkIsRefused) {
    TempTree t;
    t.File("src/sub/a", "new", kNew);
    t.File("outside/a", "outside", kOld);
    t.Dir("dst");
    ASSERT_EQ(::symlink(t.Path("outside").c_str(), t.Path("dst/sub").c_str()), 0);
    EXPECT_EQ(Wait(Spawn({KESTRUNE_CLI, "copy", t.Path("src"), t.Path("dst")})), 1);
    EXPECT_EQ(t.Read("outside/a"), "outside");
    EXPECT_EQ(NamesIn(t.Path("outside")), std::set<std::string>{"a"});
}

// A file system mounted below the destination root is no link: copies go into it.
TEST(LinkRace, AFileSystemMountedBelowTheRootIsGoneThrough) {
    if (!IsRoot()) GTEST_SKIP() << "mounting needs root";
    TempTree t;
    t.File("src/sub/deeper/a", "new", kNew);
    t.Dir("dst");
    const SmallFileSystem mount(t.Path("dst/sub"), "1M");
    if (!mount.Mounted()) GTEST_SKIP() << "no tmpfs here: " << mount.Error();
    EXPECT_EQ(Wait(Spawn({KESTRUNE_CLI, "copy", t.Path("src"), t.Path("dst")})), 0);
    EXPECT_EQ(t.Read("dst/sub/deeper/a"), "new");
}

// Root copies a tree another user can write to. That user swaps a source file for a link
// to a file only root may read, just as it is opened: the copy is refused, and the old
// destination, the same user's, keeps its content. A link already there when the run
// begins is followed, but its copy goes to the linked file's owner with its mode, so the
// owner of the replaced file cannot read it.
TEST(LinkRace, ASourceSwappedForALinkToARootOnlyFileIsNotGivenAway) {
    if (!IsRoot()) GTEST_SKIP() << "the case is root's copy of another user's tree";
    for (const bool already : {false, true}) {
        SCOPED_TRACE(already ? "link there before the run" : "link swapped in at the open");
        TempTree t;
        t.File("secret", "root only", kNew + 100);
        ASSERT_EQ(::chmod(t.Path("secret").c_str(), 0640), 0);
        t.File("src/a", "new", kNew);
        t.File("dst/a", "old", kOld);
        for (const char* p : {"src", "src/a", "dst", "dst/a"})
            ASSERT_EQ(::chown(t.Path(p).c_str(), kNobody, kNoGroup), 0);
        int code = -1;
        if (already) {
            ASSERT_EQ(::unlink(t.Path("src/a").c_str()), 0);
            ASSERT_EQ(::symlink(t.Path("secret").c_str(), t.Path("src/a").c_str()), 0);
            code = Wait(Spawn({KESTRUNE_CLI, "copy", t.Path("src"), t.Path("dst")}));
        } else {
            const Hook hook{"openat", t.Path("src/a"), t.Path("src/a"), t.Path("secret"), "",
                            false};
            const HookedRun r = CopyWithHook(t, hook, 1);
            ASSERT_TRUE(r.Fired);
            code = r.Code;
        }
        const std::string seenByNobody = AsNobody([&] {
            const int fd = ::open(t.Path("dst/a").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) return std::string("unreadable");
            ::close(fd);
            return ReadFileAt(t.Path("dst/a"));
        });
        EXPECT_NE(seenByNobody, "root only");
        struct stat st;
        ASSERT_EQ(::lstat(t.Path("dst/a").c_str(), &st), 0);
        if (already) {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(t.Read("dst/a"), "root only");
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(seenByNobody, "unreadable");
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(t.Read("dst/a"), "old");
            EXPECT_EQ(st.st_uid, kNobody);
            EXPECT_TRUE(TempFilesBelow(t.Path("dst")).empty());
        }
    }
}

// Sets the umask for the time of a test; a spawned program takes it.
class Umask {
  public:
    explicit Umask(mode_t m) : old_(::umask(m)) {}
    ~Umask() { ::umask(old_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

  private:
    mode_t old_;
};

// At every open of the new folder's name, its mode is read: before it takes its source
// folder's 0750 it is 0700, never the 0755 the umask would give, so no one else could
// enter it meanwhile.
TEST(LinkRace, ANewFolderIsOpenToNoOneElseBeforeItTakesItsMode) {
    const Umask um(022);
    std::vector<std::string> modes;
    int nth = 1;
    for (; nth <= kMostCalls; ++nth) {
        TempTree t;
        t.File("src/sub/a", "new", kNew);
        ASSERT_EQ(::chmod(t.Path("src/sub").c_str(), 0750), 0);
        t.Dir("dst");
        const Hook hook{"openat", "sub", t.Path("dst/sub"), "", t.Path("modes"), false};
        const HookedRun r = CopyWithHook(t, hook, nth);
        if (!r.Fired) break;
        EXPECT_EQ(r.Code, 0);
        const std::string seen = t.Read("modes");
        modes.push_back(seen.substr(0, seen.find('\n')));
        EXPECT_EQ(StatPath(t.Path("dst/sub/a")).Kind, FileKind::File);
    }
    ASSERT_LE(nth, kMostCalls);
    for (const std::string& m : modes) EXPECT_TRUE(m == "none" || m == "700" || m == "750") << m;
    EXPECT_NE(std::find(modes.begin(), modes.end(), "700"), modes.end());
}

}  // namespace

}  // namespace kes::test
