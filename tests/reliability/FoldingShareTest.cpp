// A share that folds letter case and Unicode composition, as one served from a Mac or a
// Windows disk does: of names that reach one file there, only the first in the walk's
// order is ever copied, by the first run and by every later one.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "FileSystem.h"
#include "Injected.h"
#include "SafeCopy.h"
#include "SlowDisk.h"
#include "TempTree.h"

namespace kes::test {
namespace {

constexpr std::int64_t T0 = 1'700'000'001;

const std::string kCafeComposed = "caf\xC3\xA9.txt";
const std::string kCafeDecomposed = "cafe\xCC\x81.txt";
const std::string kUmlautComposed = "\xC3\x84rger";  // a folder
const std::string kUmlautDecomposed = "A\xCC\x88rger";

// The names a folder holds, sorted.
std::vector<std::string> Names(const NString& folder) {
    std::vector<std::string> out;
    DIR* d = ::opendir(folder.c_str());
    while (const dirent* e = d ? ::readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            out.push_back(e->d_name);
    if (d) ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FoldingShare, OnlyTheFirstOfNamesThatFoldTogetherIsEverCopied) {
    if (const std::string why = FuseUnusableReason(); !why.empty())
        GTEST_SKIP() << "no FUSE here: " << why;
    TempTree t;
    t.Dir("back/dst");
    SlowMount mount(t.Path("back"), t.Path("mnt"), 0, MountLocks::Kept, MountModes::Kept,
                    MountNames::Folded);
    ASSERT_TRUE(mount.Mounted()) << mount.Error();
    // The mount finds a name by its folded form, and keeps the one first written.
    t.File("back/Probe.TXT", "p", T0);
    EXPECT_EQ(ReadFileAt(t.Path("mnt/probe.txt")), "p");

    struct Pair {
        std::string folder, a, b;
    };
    const Pair pairs[] = {{"", kCafeComposed, kCafeDecomposed},
                          {"", "Report.txt", "report.txt"},
                          {"", kUmlautComposed, kUmlautDecomposed}};
    for (const Pair& p : pairs) {
        if (p.a == kUmlautComposed) {
            t.File("src/" + p.a + "/inside.txt", "in " + p.a, T0);
            t.File("src/" + p.b + "/inside.txt", "in " + p.b, T0);
            t.File("src/" + p.b + "/only.txt", "only in " + p.b, T0);
        } else {
            t.File("src/" + p.a, p.a, T0);
            t.File("src/" + p.b, p.b, T0);
        }
    }
    const std::vector<std::string> argv{KESTRUNE_CLI, "copy", "--no-progress", t.Path("src"),
                                        t.Path("mnt/dst")};
    // The first copy: both names are new, and the second of each pair is refused.
    ProgramResult r = RunProgram(argv);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Out, "count=7 failed=3\n");
    std::vector<std::string> firsts;
    for (const Pair& p : pairs) firsts.push_back(ListedBefore(t.Path("src"), p.a, p.b) ? p.a : p.b);
    auto expectFirstsKept = [&] {
        EXPECT_EQ(Names(t.Path("back/dst")).size(), 3u);
        EXPECT_EQ(ReadFileAt(t.Path("back/dst/" + firsts[0])), firsts[0]);
        EXPECT_EQ(ReadFileAt(t.Path("back/dst/" + firsts[1])), firsts[1]);
        const NString folder = t.Path("back/dst/" + firsts[2]);
        EXPECT_EQ(ReadFileAt(folder + "/inside.txt"), "in " + firsts[2]);
        EXPECT_EQ(ReadFileAt(folder + "/only.txt"), "only in " + kUmlautDecomposed);
        EXPECT_TRUE(TempFilesBelow(t.Path("back")).empty());
    };
    expectFirstsKept();

    // Every later name grows newer: a later run lists it, and still copies none of them.
    for (const Pair& p : pairs) {
        const std::string later = ListedBefore(t.Path("src"), p.a, p.b) ? p.b : p.a;
        const std::string rel = p.a == kUmlautComposed ? later + "/inside.txt" : later;
        t.File("src/" + rel, "later " + later, T0 + 10);
    }
    r = RunProgram(argv);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Out, "count=3 failed=3\n");
    EXPECT_NE(r.Err.find(kFoldedNameReason), std::string::npos) << r.Err;
    expectFirstsKept();
}

}  // namespace
}  // namespace kes::test
