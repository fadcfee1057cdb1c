// kestrune-cli delete when a file cannot be deleted: a file with another mounted over
// it (unlink gives EBUSY). The failure is named with the system's reason, in the output
// and in the log, and the other files are deleted all the same.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cstring>
#include <string>

#include "ChildProgram.h"
#include "FileSystem.h"
#include "Injected.h"
#include "TempTree.h"

namespace kes::test {

TEST(DeleteCommand, AFileThatCannotBeDeletedIsNamedAndTheRestGo) {
    if (!IsRoot()) GTEST_SKIP() << "mounting needs root";
    TempTree t;
    t.File("src/a.txt", "a", 1'700'000'000);
    t.File("src/busy/b.txt", "b", 1'700'000'000);
    t.File("src/c.txt", "c", 1'700'000'000);
    t.File("over", "mounted over b.txt", 1'700'000'000);
    t.Dir("dst");
    const NString busy = t.Path("src/busy/b.txt");
    ASSERT_EQ(::mount(t.Path("over").c_str(), busy.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    const ProgramResult r = RunProgram({KESTRUNE_CLI, "delete", "--yes", "--log", t.Path("run.log"),
                                        t.Path("src"), t.Path("dst")});
    ::umount2(busy.c_str(), MNT_DETACH);
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "count=3 failed=1\n");
    EXPECT_EQ(r.Err, busy + ": " + std::strerror(EBUSY) + "\n");
    EXPECT_FALSE(t.Exists("src/a.txt"));
    EXPECT_FALSE(t.Exists("src/c.txt"));
    EXPECT_TRUE(t.Exists("src/busy/b.txt"));
    const std::string log = ReadFileAt(t.Path("run.log"));
    EXPECT_NE(
        log.find("\tdelete\tbusy/b.txt\t18\tfailed\t" + std::string(std::strerror(EBUSY)) + "\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("\tdelete\ta.txt\t1\tok\t\n"), std::string::npos) << log;
}

}  // namespace kes::test
