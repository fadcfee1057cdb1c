// kestrune-cli's runs as scripts and people meet them: delete and its --yes, the record
// of every run read back line by line, a closed pipe, and the progress line on a real
// terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "FoldingMount.h"
#include "SafeCopy.h"
#include "TempTree.h"

namespace kes {
namespace {

using test::ChildProgram;
using test::ProgramResult;
using test::RunProgram;

constexpr std::int64_t T0 = 1700000000;

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(s);
    while (std::getline(in, cell, sep)) out.push_back(cell);
    if (!s.empty() && s.back() == sep && sep == '\t') out.push_back("");
    return out;
}

// A log file as rows of cells, the heading first.
std::vector<std::vector<std::string>> ReadLog(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : Split(test::ReadFileAt(path), '\n'))
        rows.push_back(Split(line, '\t'));
    return rows;
}

// Temporary files of ours anywhere below root.
std::vector<std::string> TempFilesBelow(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (IsCopyTempName(e.path().filename().string())) found.push_back(e.path().string());
    return found;
}

const std::vector<std::string> kHeading = {"time", "run",    "action", "path",
                                           "size", "result", "detail"};

std::vector<std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), KESTRUNE_CLI);
    return args;
}

std::string StateEnv(const test::TempTree& t) {
    return "XDG_STATE_HOME=" + t.Path("state");
}

TEST(CliDelete, WithoutYesItSaysWhatItWouldDeleteAndRefuses) {
    test::TempTree src, dst, t;
    src.File("a/x.txt", "x", T0);
    src.File("b.txt", "b", T0);
    src.File("same", "s", T0);
    dst.File("same", "s", T0);
    const ProgramResult r = RunProgram(Cli({"delete", src.Root(), dst.Root()}), {StateEnv(t)});
    EXPECT_EQ(r.Status, 2);
    const std::vector<std::string> listed = Split(r.Out, '\n');
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
              (std::set<std::string>{"a/x.txt", "b.txt"}));
    EXPECT_EQ(r.Err, "kestrune-cli: delete would delete 2 files from " + src.Root() +
                         " (listed on standard output); add --yes to delete them\n");
    EXPECT_TRUE(src.Exists("a/x.txt") && src.Exists("b.txt") && src.Exists("same"));
    EXPECT_FALSE(t.Exists("state"));  // no run, no record
}

TEST(CliDelete, WithYesItDeletesTheFilesOfThePresetFromTheSourceAndRecordsThem) {
    test::TempTree src, dst, t;
    src.File("new.txt", "new", T0);
    src.File("sub/newer.txt", "newer", T0 + 10);
    dst.File("sub/newer.txt", "old", T0);
    src.File("same", "s", T0);
    dst.File("same", "s", T0);
    const ProgramResult r = RunProgram(Cli({"delete", "--preset", "new", "--yes", "--log",
                                            t.Path("run.log"), src.Root(), dst.Root()}));
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, "count=1 failed=0\n");
    EXPECT_TRUE(r.Err.empty()) << r.Err;
    EXPECT_FALSE(src.Exists("new.txt"));
    EXPECT_TRUE(src.Exists("sub/newer.txt"));
    EXPECT_TRUE(src.Exists("same"));
    EXPECT_TRUE(dst.Exists("sub/newer.txt"));  // the destination is never touched
    const auto rows = ReadLog(t.Path("run.log"));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], kHeading);
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 2, rows[1].end()),
              (std::vector<std::string>{"start", src.Root(), "", "delete", "to " + dst.Root()}));
    EXPECT_EQ(std::vector<std::string>(rows[2].begin() + 2, rows[2].end()),
              (std::vector<std::string>{"delete", "new.txt", "3", "ok", ""}));
    EXPECT_EQ(std::vector<std::string>(rows[3].begin() + 2, rows[3].end()),
              (std::vector<std::string>{"end", "", "3", "finished", "files=1 failed=0"}));
}

TEST(CliLog, EachFileAndAFailureAreRecordedAndRunsAppend) {
    test::TempTree src, dst, t;
    src.File("a/x.txt", "abc", T0);
    src.File("b", "hello", T0);
    src.File("tab\there", "t", T0);
    src.File("in/y", "yy", T0);
    dst.File("in", "a file where the source has a folder", T0);
    const auto args = Cli({"copy", src.Root(), dst.Root()});
    const ProgramResult r = RunProgram(args, {StateEnv(t)});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "count=4 failed=1\n");

    // Today's file in the private folder of the user's state.
    const std::string folder = t.Path("state/Kestrune/logs");
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path().filename().string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size(), std::string("kestrune-2026-12-15.log").size());
    const std::string log = folder + "/" + files[0];
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto rows = ReadLog(log);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0], kHeading);
    const std::string run = rows[1][1];
    std::map<std::string, std::vector<std::string>> byPath;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 7u) << i;
        EXPECT_EQ(rows[i][1], run);
        EXPECT_EQ(rows[i][0].size(), 19u);  // 2026-12-15 16:40:54
        if (rows[i][2] == "copy")
            byPath[rows[i][3]] = std::vector<std::string>(rows[i].begin() + 4, rows[i].end());
    }
    EXPECT_EQ(rows[1][2], "start");
    EXPECT_EQ(byPath.size(), 4u);
    EXPECT_EQ(byPath["a/x.txt"], (std::vector<std::string>{"3", "ok", ""}));
    EXPECT_EQ(byPath["b"], (std::vector<std::string>{"5", "ok", ""}));
    EXPECT_EQ(byPath["tab\\there"], (std::vector<std::string>{"1", "ok", ""}));
    ASSERT_EQ(byPath["in/y"].size(), 3u);
    EXPECT_EQ(byPath["in/y"][1], "failed");
    EXPECT_FALSE(byPath["in/y"][2].empty());
    // The same reason as the failure printed on standard error.
    EXPECT_NE(r.Err.find(byPath["in/y"][2]), std::string::npos) << r.Err;
    EXPECT_EQ(std::vector<std::string>(rows[6].begin() + 2, rows[6].end()),
              (std::vector<std::string>{"end", "", "9", "finished", "files=4 failed=1"}));

    // A second run appends under the same heading.
    const ProgramResult again = RunProgram(args, {StateEnv(t)});
    EXPECT_EQ(again.Status, 1);
    rows = ReadLog(log);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), kHeading), 1);
    int starts = 0;
    for (auto& row : rows) starts += row.size() > 2 && row[2] == "start";
    EXPECT_EQ(starts, 2);
    EXPECT_NE(rows.back()[1], run);
}

TEST(CliLog, ALogThatCannotBeWrittenIsToldOnceAndTheCopyGoesOn) {
    struct Case {
        const char* what;
        void (*prepare)(test::TempTree& t);
    };
    const Case cases[] = {
        {"the state folder is a file", [](test::TempTree& t) { t.File("state", "", T0); }},
        {"the log folder is a link",
         [](test::TempTree& t) {
             t.Dir("state/Kestrune");
             t.Dir("elsewhere");
             ::chmod(t.Path("elsewhere").c_str(), 0700);
             ASSERT_EQ(
                 ::symlink(t.Path("elsewhere").c_str(), t.Path("state/Kestrune/logs").c_str()), 0);
         }},
        {"the log folder is open to others",
         [](test::TempTree& t) {
             t.Dir("state/Kestrune/logs");
             ::chmod(t.Path("state/Kestrune/logs").c_str(), 0755);
         }},
        {"the day's file is a link",
         [](test::TempTree& t) {
             t.Dir("state/Kestrune/logs");
             ::chmod(t.Path("state/Kestrune/logs").c_str(), 0700);
             t.File("target", "", T0);
             for (int d = 0; d < 2; ++d) {
                 // Today by the clock the program reads: the name of any day is linked.
                 const std::time_t now = std::time(nullptr) + (d == 0 ? 0 : -3600 * 12);
                 struct tm tm {};
                 ::localtime_r(&now, &tm);
                 char name[64];
                 std::strftime(name, sizeof name, "state/Kestrune/logs/kestrune-%Y-%m-%d.log", &tm);
                 ::symlink(t.Path("target").c_str(), t.Path(name).c_str());
             }
         }},
    };
    for (const Case& c : cases) {
        test::TempTree src, dst, t;
        src.File("a/x.txt", "abc", T0);
        c.prepare(t);
        const ProgramResult r = RunProgram(Cli({"copy", src.Root(), dst.Root()}), {StateEnv(t)});
        EXPECT_EQ(r.Status, 0) << c.what;
        EXPECT_EQ(r.Out, "count=1 failed=0\n") << c.what;
        EXPECT_EQ(dst.Read("a/x.txt"), "abc") << c.what;
        const auto lines = Split(r.Err, '\n');
        ASSERT_EQ(lines.size(), 1u) << c.what << ": " << r.Err;
        EXPECT_EQ(lines[0].rfind("kestrune-cli: the run's log could not be written", 0), 0u)
            << c.what << ": " << r.Err;
        // Nothing was written through a link.
        if (t.Exists("target")) {
            EXPECT_EQ(t.Read("target"), "") << c.what;
        }
        if (t.Exists("elsewhere")) {
            EXPECT_EQ(::rmdir(t.Path("elsewhere").c_str()), 0) << c.what << ": not empty";
        }
    }
}

TEST(CliRun, AClosedPipeStopsTheRunInsteadOfKillingIt) {
    // Each file fails (a file stands where its folder should be), and each failure is a
    // line on standard error, which goes into a pipe that head closes after one line.
    test::TempTree src, dst, t;
    for (int i = 0; i < 3000; ++i) src.File("in/f" + std::to_string(i), "x", T0);
    src.File("zz", "z", T0);
    dst.File("in", "", T0);
    const std::string script = "'" + std::string(KESTRUNE_CLI) + "' copy --log '" +
                               t.Path("run.log") + "' '" + src.Root() + "' '" + dst.Root() +
                               "' 2>&1 | head -1 >/dev/null; echo ${PIPESTATUS[0]}";
    const ProgramResult r = RunProgram({"/bin/bash", "-c", script});
    EXPECT_EQ(r.Out, "141\n");  // 128 + SIGPIPE, given as an exit status: not killed
    EXPECT_TRUE(TempFilesBelow(dst.Root()).empty());
    const auto rows = ReadLog(t.Path("run.log"));
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.back()[2], "end");
    EXPECT_EQ(rows.back()[5], "stopped");
    EXPECT_LT(rows.size(), 3000u);
}

// The progress line on a real terminal: drawn over itself with carriage returns while
// the run goes on, failures on lines of their own, and nothing of it left at the end.
TEST(CliProgress, OnATerminalTheLineIsDrawnAndClearedAtTheEnd) {
    test::TempTree src, dst, t;
    for (int i = 0; i < 50; ++i)
        src.File("d" + std::to_string(i % 5) + "/f" + std::to_string(i), std::string(1000, 'x'),
                 T0);
    src.File("in/y", "yy", T0);
    dst.File("in", "", T0);
    ChildProgram p(Cli({"copy", "--log", t.Path("run.log"), src.Root(), dst.Root()}), {},
                   ChildProgram::ErrTo::Terminal);
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.Out(), "count=51 failed=1\n");
    const std::string& err = p.Err();
    EXPECT_NE(err.find("\rsearching: "), std::string::npos) << err;
    EXPECT_NE(err.find(" folders, "), std::string::npos) << err;
    EXPECT_NE(err.find("\rsizing: "), std::string::npos) << err;
    EXPECT_NE(err.find("\rcopy: 1/51 files, "), std::string::npos) << err;
    // The failure stands on a line of its own: the line was cleared before it.
    const std::size_t fail = err.find(dst.Root() + "/in");
    ASSERT_NE(fail, std::string::npos) << err;
    ASSERT_GT(fail, 0u);
    EXPECT_EQ(err[fail - 1], '\r') << err;
    // Cleared at the end: the last thing written is blanks back to the line's start.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\r');
    const std::size_t lastDraw = err.rfind('\r', err.size() - 2);
    ASSERT_NE(lastDraw, std::string::npos);
    const std::string tail = err.substr(lastDraw + 1, err.size() - lastDraw - 2);
    EXPECT_FALSE(tail.empty());
    EXPECT_EQ(tail.find_first_not_of(' '), std::string::npos) << tail;
}

TEST(CliProgress, WithoutATerminalOnlyFailuresAndClosingMessagesAppear) {
    struct Case {
        std::vector<std::string> options;
        ChildProgram::ErrTo err;
        bool drawn;
    };
    const Case cases[] = {
        {{}, ChildProgram::ErrTo::Pipe, false},
        {{"--no-progress"}, ChildProgram::ErrTo::Terminal, false},
        {{"--progress"}, ChildProgram::ErrTo::Pipe, true},
        {{}, ChildProgram::ErrTo::Terminal, true},
    };
    for (const Case& c : cases) {
        test::TempTree src, dst, t;
        src.File("a/x", "x", T0);
        src.File("in/y", "y", T0);
        dst.File("in", "", T0);
        std::vector<std::string> args = {"copy", "--log", t.Path("run.log")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(src.Root());
        args.push_back(dst.Root());
        ChildProgram p(Cli(args), {}, c.err);
        EXPECT_EQ(p.Wait(), 1);
        EXPECT_EQ(p.Err().find("searching: ") != std::string::npos, c.drawn) << p.Err();
        if (!c.drawn) {
            const auto lines = Split(p.Err(), '\n');
            ASSERT_EQ(lines.size(), 1u) << p.Err();
            EXPECT_EQ(lines[0].rfind(dst.Root() + "/in", 0), 0u) << p.Err();
        }
    }
}

// Two names that fold together on the destination: the copy of the later one is a failure
// with its reason on stderr, the run exits 1 as for any failure, and the first is copied.
TEST(CliRun, ANameThatFoldsOntoAnEarlierOneIsAFailure) {
    test::TempTree src, t;
    test::FoldingMount mount(t.Root());
    if (!mount.Error().empty()) GTEST_SKIP() << mount.Error();
    src.File("Report.txt", "one", T0);
    src.File("report.txt", "two", T0);
    const ProgramResult r =
        RunProgram(Cli({"copy", "--no-progress", src.Root(), mount.MountPoint()}), {StateEnv(t)});
    EXPECT_EQ(r.Status, 1) << r.Err;
    const std::string copied = test::ReadFileAt(mount.MountPoint() + "/Report.txt");
    ASSERT_TRUE(copied == "one" || copied == "two") << copied;
    // The name refused is the later one in the listing: not the one whose content arrived.
    const std::string refused = copied == "one" ? "report.txt" : "Report.txt";
    EXPECT_EQ(r.Err, mount.MountPoint() + "/" + refused + ": " + kFoldedNameReason + "\n");
}

}  // namespace
}  // namespace kes
