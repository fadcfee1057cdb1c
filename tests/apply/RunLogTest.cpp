// The run record's files: the day's name, which days are kept, the old files removed
// (ours alone, no link followed), the heading once per file, and a record that cannot
// be written told once.
#include <gtest/gtest.h>

#include <string>

#include "RunLog.h"
#include "TempTree.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "EnvVars.h"
#include "InChild.h"
#endif

namespace kes {
namespace {

TEST(RunLogNames, TheDaysFileNameIsReadBackAndNothingElseIs) {
    EXPECT_EQ(LogFileName({2026, 3, 9}), KES_N("kestrune-2026-03-09.log"));
    LogDate d;
    ASSERT_TRUE(LogFileDate(KES_N("kestrune-2026-03-09.log"), d));
    EXPECT_EQ(d.Year, 2026);
    EXPECT_EQ(d.Month, 3);
    EXPECT_EQ(d.Day, 9);
    for (const NChar* other :
         {KES_N("kestrune-2026-03-09.log.bak"), KES_N("xkestrune-2026-03-09.log"),
          KES_N("kestrune-2026-3-09.log"), KES_N("kestrune-2026-13-09.log"),
          KES_N("kestrune-2026-03-00.log"), KES_N("kestrune-20a6-03-09.log"),
          KES_N("Kestrune-2026-03-09.log"), KES_N("kestrune-2026-03-09.LOG")})
        EXPECT_FALSE(LogFileDate(other, d)) << DisplayText(other);
}

TEST(RunLogNames, ThirtyDaysAreKept) {
    const LogDate today{2026, 3, 9};
    const std::pair<LogDate, bool> cases[] = {
        {{2026, 3, 9}, false},  {{2026, 2, 8}, false},  {{2026, 2, 7}, true},
        {{2025, 12, 31}, true}, {{2026, 3, 10}, false},  // a clock set back keeps it
    };
    for (auto [day, expired] : cases)
        EXPECT_EQ(LogExpired(day, today), expired)
            << day.Year << "-" << day.Month << "-" << day.Day;
    // Across a leap day and a year's end.
    EXPECT_FALSE(LogExpired({2024, 2, 1}, {2024, 3, 1}));
    EXPECT_TRUE(LogExpired({2024, 1, 31}, {2024, 3, 1}));
    EXPECT_TRUE(LogExpired({2025, 12, 2}, {2026, 1, 1}));
    EXPECT_FALSE(LogExpired({2025, 12, 3}, {2026, 1, 1}));
}

#ifndef _WIN32

std::string Mode(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return "none";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03o", st.st_mode & 0777);
    return buf;
}

TEST(RunLogFiles, TheDaysFileIsPrivateAndOldFilesOfOursAloneGo) {
    test::TempTree t;
    const std::string folder = t.Path("logs");
    t.Dir("logs");
    ::chmod(folder.c_str(), 0700);
    t.File("logs/kestrune-2026-01-01.log", "old", 0);           // past keeping: removed
    t.File("logs/kestrune-2026-03-01.log", "recent", 0);        // kept
    t.File("logs/kestrune-2026-01-02.log.bak", "not ours", 0);  // kept
    t.File("kept-target", "a link's target", 0);
    ASSERT_EQ(
        ::symlink(t.Path("kept-target").c_str(), t.Path("logs/kestrune-2026-01-03.log").c_str()),
        0);
    t.Dir("logs/kestrune-2026-01-04.log");  // a folder of that name: kept

    {
        RunLog log(OpenDailyLog(folder, {2026, 3, 9}));
        log.Start("copy", KES_N("/from"), KES_N("/to"));
        log.File(KES_N("a/b\tc"), 12, nullptr);
        const FileFailure f{KES_N("x"), "No space left on device"};
        log.File(KES_N("x"), 7, &f);
        log.End("finished", 2, 1);
        EXPECT_EQ(log.TakeTrouble(), "");
    }
    EXPECT_FALSE(t.Exists("logs/kestrune-2026-01-01.log"));
    EXPECT_TRUE(t.Exists("logs/kestrune-2026-03-01.log"));
    EXPECT_TRUE(t.Exists("logs/kestrune-2026-01-02.log.bak"));
    EXPECT_EQ(Mode(t.Path("logs/kestrune-2026-01-03.log")), "777");  // the link stays
    EXPECT_EQ(t.Read("kept-target"), "a link's target");
    EXPECT_TRUE(t.Exists("logs/kestrune-2026-01-04.log"));
    EXPECT_EQ(Mode(t.Path("logs/kestrune-2026-03-09.log")), "600");

    // A second run under the same heading.
    {
        RunLog log(OpenDailyLog(folder, {2026, 3, 9}));
        log.Start("delete", KES_N("/from"), KES_N("/to"));
        log.End("nothing-done", 0, 0);
    }
    const std::string text = t.Read("logs/kestrune-2026-03-09.log");
    EXPECT_EQ(text.rfind(std::string(kRunLogHeading) + "\n", 0), 0u);
    EXPECT_EQ(text.find(kRunLogHeading, 1), std::string::npos);
    EXPECT_NE(text.find("\tcopy\ta/b\\tc\t12\tok\t\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\tcopy\tx\t7\tfailed\tNo space left on device\n"), std::string::npos);
    EXPECT_NE(text.find("\tend\t\t12\tfinished\tfiles=2 failed=1\n"), std::string::npos);
    EXPECT_NE(text.find("\tstart\t/from\t\tdelete\tto /to\n"), std::string::npos);
}

TEST(RunLogFiles, TheDefaultFolderFollowsTheStateHome) {
    {
        test::EnvVars env("XDG_STATE_HOME", "/state/home");
        EXPECT_EQ(DefaultLogFolder(), "/state/home/Kestrune/logs");
    }
    test::EnvVars env("XDG_STATE_HOME", "relative/is/ignored");
    env.Set("HOME", "/home/u");
    EXPECT_EQ(DefaultLogFolder(), "/home/u/.local/state/Kestrune/logs");
}

TEST(RunLogFiles, AFolderMadeForTheLogIsPrivateAllTheWayDown) {
    test::TempTree t;
    OpenedLog opened = OpenDailyLog(t.Path("state/Kestrune/logs"), {2026, 3, 9});
    EXPECT_TRUE(opened.File && opened.Why.empty()) << opened.Why;
    for (const char* f : {"state", "state/Kestrune", "state/Kestrune/logs"})
        EXPECT_EQ(Mode(t.Path(f)), "700") << f;
}

TEST(RunLogFiles, AWriteThatFailsIsToldOnceAndNothingMoreIsTried) {
    // /dev/full takes the open and fails every write; a named log is the user's choice,
    // but only a regular file is taken, so a full one is made on a file system at hand.
    OpenedLog full = OpenNamedLog("/dev/full");
    EXPECT_NE(full.Why.find("not a private regular file"), std::string::npos) << full.Why;
    RunLog refused(std::move(full));
    refused.Start("copy", "/a", "/b");
    refused.End("finished", 0, 0);
    EXPECT_NE(refused.TakeTrouble(), "");
    EXPECT_EQ(refused.TakeTrouble(), "");  // once

    // A file system that takes no more: the size a process may write (RLIMIT_FSIZE,
    // its signal ignored) is met after the first lines, in a child.
    test::TempTree t;
    const std::string got = test::InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit { 200, 200 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
        RunLog log(OpenNamedLog(t.Path("run.log")));
        log.Start("copy", "/a", "/b");
        for (int i = 0; i < 5000; ++i) log.File("some/file/name.txt", 100, nullptr);
        log.End("finished", 5000, 0);
        const std::string first = log.TakeTrouble();
        return first + "|" + log.TakeTrouble();
    });
    EXPECT_EQ(got, "the log file: " + SystemErrorText(EFBIG) + "|") << got;
    EXPECT_LE(t.Read("run.log").size(), 200u);
}

#endif

}  // namespace
}  // namespace kes
