// kestrune-cli list as a user runs it: the grid on standard output, one line a row.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TempTree.h"

namespace kes {
namespace {

constexpr std::int64_t T0 = 1700000000;

struct Result {
    int exitCode = -1;
    std::string out, err;
};

std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the program through the shell; `before` is shell text put before it (a ulimit),
// `wrapper` a program that runs it (setpriv).
Result RunCli(const std::vector<std::string>& args, const std::string& before = "",
              const std::string& wrapper = "") {
    test::TempTree tmp;
    const std::string errFile = tmp.Path("stderr");
    std::string cmd =
        "exec 2>" + Quote(errFile) + "; " + before + "exec " + wrapper + Quote(KESTRUNE_CLI);
    for (auto& a : args) cmd += " " + Quote(a);
    Result r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = test::ReadFileAt(errFile);
    return r;
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(Cli, ListPrintsHeaderRowsAndCounts) {
    test::TempTree src, dst;
    src.File("a/b/x.txt", "n", T0);
    src.File("same", "s", T0);
    dst.File("same", "d", T0);
    src.File("newer", "s", T0 + 4);
    dst.File("newer", "d", T0);
    const Result r = RunCli({"list", src.Root(), dst.Root()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], " No.\t区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名\tFrom File\t To File ");
    // Rows are numbered in list order; the order itself is the file system's.
    std::set<std::string> rows;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "%4zu\t", i);
        ASSERT_EQ(lines[i].rfind(num, 0), 0u) << lines[i];
        rows.insert(lines[i].substr(5));
    }
    EXPECT_EQ(rows, (std::set<std::string>{"◎ a/b/x.txt\t2023.11.14 22:13:20\t",
                                           "○ newer\t2023.11.14 22:13:24\t2023.11.14 22:13:20"}));
    EXPECT_EQ(lines.back(), "new=1 newer=1 older=0 equal=1 folders=3");
}

TEST(Cli, NamesAreEscapedSoEachRowIsOneLine) {
    test::TempTree src, dst;
    const std::pair<std::string, std::string> cases[] = {
        {"back\\slash", "back\\\\slash"},
        {"tab\there", "tab\\there"},
        {"new\nline", "new\\nline"},
        {"bell\x07", "bell\\x07"},
        {"bad\xff\xfe", "bad\\xff\\xfe"},
        {"kana-ｶﾅ-漢字", "kana-ｶﾅ-漢字"},
        // C1 controls, the line and paragraph separators and the direction controls are
        // code points, not stray bytes: \u and four hex digits.
        {"nel\u0085", "nel\\u0085"},
        {"csi\u009b2J", "csi\\u009b2J"},
        {"c1\u0080\u009f", "c1\\u0080\\u009f"},
        {"ls\u2028ps\u2029", "ls\\u2028ps\\u2029"},
        {"lrm\u200erlm\u200f", "lrm\\u200erlm\\u200f"},
        {"emb\u202a\u202b\u202c\u202d", "emb\\u202a\\u202b\\u202c\\u202d"},
        {"txt.exe\u202etxt", "txt.exe\\u202etxt"},
        {"iso\u2066\u2067\u2068\u2069", "iso\\u2066\\u2067\\u2068\\u2069"},
        {"del\x7f", "del\\x7f"},
        {"nbsp\u00a0zwj\u200d", "nbsp\u00a0zwj\u200d"},
    };
    for (auto& [name, shown] : cases) test::WriteFileAt(src.Root() + "/" + name, "x", T0);
    const Result r = RunCli({"list", src.Root(), dst.Root()});
    ASSERT_EQ(r.exitCode, 0);
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (auto& [name, shown] : cases) {
        bool found = false;
        for (auto& l : lines) found |= l.find("\t◎ " + shown + "\t") != std::string::npos;
        EXPECT_TRUE(found) << shown;
    }
}

TEST(Cli, WrongArgumentsGiveUsageAndExitTwo) {
    // One parser reads every command: what one refuses, the other refuses the same way.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"list"},
        {"list", "a"},
        {"list", "a", "b", "c"},
        {"frobnicate", "a", "b"},
        {"LIST", "a", "b"},
        {"--", "list", "a", "b"},
        {"list", "--help", "--bogus"},  // a wrong option wins over --help
        {"list", "--bogus", "--help"},
        {"list", "--preset", "all", "a", "b"},  // the preset is copy's alone
        {"list", "a", "b", "--version"},
        {"copy", "--preset"},
        {"copy", "--preset=bad", "a", "b"},
        {"copy", "--preset", "bad", "a", "b"},
        {"copy", "a", "-x"}};
    for (auto& args : cases) {
        const Result r = RunCli(args);
        std::string all;
        for (const std::string& a : args) all += a + " ";
        EXPECT_EQ(r.exitCode, 2) << all;
        EXPECT_EQ(r.err.rfind("usage: kestrune-cli list FROM TO", 0), 0u) << all << r.err;
        EXPECT_TRUE(r.out.empty()) << all;
    }
}

TEST(Cli, AWrongInFlightIsRefusedAndARightOneListsTheSame) {
    for (const char* n : {"", "0", "4097", "-1", "8x", "99999"}) {
        const Result r = RunCli({"list", "--in-flight", n, "a", "b"});
        EXPECT_EQ(r.exitCode, 2) << n;
        EXPECT_EQ(r.err, "kestrune-cli: --in-flight needs a number from 1 to 4096\n") << n;
        EXPECT_TRUE(r.out.empty()) << n;
    }
    EXPECT_EQ(RunCli({"list", "a", "b", "--in-flight"}).exitCode, 2);
    test::TempTree src, dst;
    src.File("x/new.txt", "n", T0);
    src.File("y/newer.txt", "n", T0 + 10);
    dst.File("y/newer.txt", "o", T0);
    const Result one = RunCli({"list", "--in-flight", "1", src.Root(), dst.Root()});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, RunCli({"list", src.Root(), dst.Root()}).out);
    const Result many =
        RunCli({"copy", "--in-flight", "4096", "--preset", "new", src.Root(), dst.Root()});
    EXPECT_EQ(many.exitCode, 0) << many.err;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dst.Root()) / "x" / "new.txt"));
}

TEST(Cli, LimitMessageGoesToStandardErrorAndTheWalkGoesOn) {
    test::TempTree src, dst;
    for (int i = 0; i < 10001; ++i) src.File("sub/f" + std::to_string(i), "", T0);
    src.File("root.txt", "", T0);
    const Result r = RunCli({"list", src.Root(), dst.Root()});
    // Cut short, the list lacks files: exit 1, as copy; the message in bare LF lines.
    ASSERT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "検索対象結果が、１０，０００件を\n\n超えた為、途中終了しました！！\n");
    EXPECT_NE(r.out.find("\t◎ root.txt\t"), std::string::npos);
    EXPECT_NE(r.out.find("new=10002 newer=0 older=0 equal=0 folders=2"), std::string::npos);
}

}  // namespace
}  // namespace kes

namespace kes {
namespace {

TEST(Cli, NoLimitWalksTheWholeTree) {
    test::TempTree src, dst;
    for (const char* d : {"s1", "s2", "s3"})
        for (int i = 0; i < 5001; ++i) src.File(std::string(d) + "/f" + std::to_string(i), "", T0);
    const Result limited = RunCli({"list", src.Root(), dst.Root()});
    const Result whole = RunCli({"list", "--no-limit", src.Root(), dst.Root()});
    ASSERT_EQ(whole.exitCode, 0);
    EXPECT_TRUE(whole.err.empty());
    EXPECT_NE(whole.out.find("new=15003 newer=0 older=0 equal=0 folders=4"), std::string::npos);
    EXPECT_NE(limited.out.find("new=10002 newer=0 older=0 equal=0 folders=3"), std::string::npos);
    EXPECT_FALSE(limited.err.empty());
}

}  // namespace
}  // namespace kes

namespace kes {
namespace {

bool HasLine(const std::string& text, const std::string& line) {
    for (auto& l : Lines(text))
        if (l == line) return true;
    return false;
}

TEST(Cli, EmptyOrBlankFoldersAreRefused) {
    // An unset variable in a script must not make the root the destination. The source
    // is empty, so even a copy that went ahead would write nothing.
    test::TempTree src, dst;
    const std::string s = src.Root(), d = dst.Root();
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"copy", s, ""}, "destination"},
        {{"copy", s, " "}, "destination"},
        {{"copy", s, "\t \n"}, "destination"},
        {{"copy", "", d}, "source"},
        {{"copy", " ", d}, "source"},
        {{"list", s, ""}, "destination"},
        {{"list", "", d}, "source"},
        {{"list", "  ", d}, "source"},
        {{"copy", "--", s, ""}, "destination"},
    };
    for (auto& [args, which] : cases) {
        const Result r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2) << args[1] << "|" << args[2];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_NE(r.err.find(std::string("the ") + which + " folder"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("empty or blank"), std::string::npos) << r.err;
    }
}

TEST(Cli, CopyRefusesASourceThatDoesNotExist) {
    test::TempTree t;
    t.File("file", "x", T0);
    const std::pair<std::string, const char*> cases[] = {{t.Path("missing"), "does not exist"},
                                                         {t.Path("file"), "is not a folder"}};
    for (auto& [from, why] : cases) {
        const Result r = RunCli({"copy", from, t.Path("dst")});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err, "kestrune-cli: the source folder (FROM) " + std::string(why) + ": " +
                             from + "\n");
        EXPECT_FALSE(t.Exists("dst"));
    }
}

TEST(Cli, CopyCutShortByTheLimitSaysSoAndTheSameCommandGoesOn) {
    test::TempTree src, dst, whole;
    for (const char* d : {"s1", "s2", "s3"})
        for (int i = 0; i < 5001; ++i) src.File(std::string(d) + "/f" + std::to_string(i), "", T0);

    // The limit is met after the second folder: the third is neither searched nor copied.
    const Result first = RunCli({"copy", src.Root(), dst.Root()});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_EQ(first.out, "count=10002 failed=0\n");
    EXPECT_TRUE(HasLine(first.err, "超えた為、途中終了しました！！")) << first.err;
    EXPECT_NE(first.err.find("Run the same command again to go on, or add --no-limit"),
              std::string::npos)
        << first.err;

    const Result second = RunCli({"copy", src.Root(), dst.Root()});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "count=5001 failed=0\n");
    EXPECT_TRUE(second.err.empty()) << second.err;

    const Result noLimit = RunCli({"copy", "--no-limit", src.Root(), whole.Root()});
    EXPECT_EQ(noLimit.exitCode, 0) << noLimit.err;
    EXPECT_EQ(noLimit.out, "count=15003 failed=0\n");
    EXPECT_TRUE(noLimit.err.empty()) << noLimit.err;
    for (auto* t : {&dst, &whole}) {
        const Result check = RunCli({"list", src.Root(), t->Root()});
        EXPECT_TRUE(HasLine(check.out, "new=0 newer=0 older=0 equal=15003 folders=4"));
    }
}

TEST(Cli, FoldersThatCannotBeOpenedForLackOfDescriptorsAreNamedAndExitOne) {
    // With five descriptors the walk runs out a level or two down, wherever the ones
    // the shell hands on leave it; what it could not open is named, not taken for missing.
    test::TempTree src, dst;
    src.File("a/b/x", "s", T0);
    dst.File("a/b/x", "d", T0);
    for (const char* cmd : {"list", "copy"}) {
        const Result r = RunCli({cmd, src.Root(), dst.Root()}, "ulimit -n 5 && ");
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_EQ(r.err.rfind("開けなかったため比較できなかったフォルダーが 1 件あります！！", 0),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find(std::strerror(EMFILE)), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("◎"), std::string::npos) << r.out;
    }
}

// Runs the program as nobody, which root is in CI.
constexpr const char* kAsNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

TEST(Cli, FoldersThatCannotBeReadAreEachNamedAndExitOne) {
    // A source subfolder nobody may not read, another one inside a folder nobody may
    // not enter, and more of them than the window's message names: every one is named
    // on a line of its own, and neither command reports success.
    test::TempTree src, dst;
    src.File("ok/x", "s", T0);
    src.File("outer/inner/x", "s", T0);
    for (int i = 0; i < 22; ++i) src.File("locked" + std::to_string(i) + "/x", "s", T0);
    std::vector<std::string> unread = {src.Path("outer/inner")};
    for (int i = 0; i < 22; ++i) unread.push_back(src.Path("locked" + std::to_string(i)));
    ASSERT_EQ(::chmod(src.Path("outer").c_str(), 0644), 0);
    for (int i = 0; i < 22; ++i)
        ASSERT_EQ(::chmod(src.Path("locked" + std::to_string(i)).c_str(), 0300), 0);
    ASSERT_EQ(::chmod(dst.Root().c_str(), 0777), 0);
    // The copy's run log goes where nobody may write it, so no line about it joins these.
    test::TempTree state;
    ASSERT_EQ(::chmod(state.Root().c_str(), 01777), 0);
    const std::string asNobody =
        std::string(kAsNobody) + "env XDG_STATE_HOME=" + Quote(state.Root()) + " ";
    for (const char* cmd : {"list", "copy"}) {
        const Result r = RunCli({cmd, src.Root(), dst.Root()}, "", asNobody);
        EXPECT_EQ(r.exitCode, 1) << cmd << r.err;
        EXPECT_EQ(
            r.err.rfind("開けなかったため比較できなかったフォルダーが 23 件あります！！\n", 0), 0u)
            << r.err;
        for (const std::string& folder : unread)
            EXPECT_TRUE(HasLine(r.err, folder + ": " + std::strerror(EACCES))) << folder << r.err;
        EXPECT_EQ(Lines(r.err).size(), 1 + unread.size()) << r.err;
    }
    const Result list = RunCli({"list", src.Root(), dst.Root()}, "", kAsNobody);
    EXPECT_TRUE(HasLine(list.out, "new=0 newer=0 older=0 equal=1 folders=26")) << list.out;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(dst.Root()) / "ok" / "x"));
}

TEST(Cli, AnUnreadableSourceRootIsNamedAndExitsOne) {
    test::TempTree src, dst;
    src.File("x", "s", T0);
    ASSERT_EQ(::chmod(src.Root().c_str(), 0311), 0);
    ASSERT_EQ(::chmod(dst.Root().c_str(), 0777), 0);
    // The copy's run log goes where nobody may write it, so no line about it joins these.
    test::TempTree state;
    ASSERT_EQ(::chmod(state.Root().c_str(), 01777), 0);
    const std::string asNobody =
        std::string(kAsNobody) + "env XDG_STATE_HOME=" + Quote(state.Root()) + " ";
    for (const char* cmd : {"list", "copy"}) {
        const Result r = RunCli({cmd, src.Root(), dst.Root()}, "", asNobody);
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_TRUE(HasLine(r.err, "開けなかったため比較できなかったフォルダーが 1 件あります！！"))
            << r.err;
        EXPECT_TRUE(HasLine(r.err, src.Root() + ": " + std::strerror(EACCES))) << r.err;
    }
    const Result list = RunCli({"list", src.Root(), dst.Root()}, "", kAsNobody);
    EXPECT_TRUE(HasLine(list.out, "new=0 newer=0 older=0 equal=0 folders=1")) << list.out;
    EXPECT_FALSE(dst.Exists("x"));
}

TEST(Cli, BothCommandsRefuseFoldersThatLieInEachOther) {
    // By identity: the same folder by another name or through a link, a destination
    // inside the source (there already, or to be made by the copy), a source inside
    // the destination. Nothing is searched, printed or made.
    test::TempTree t;
    t.File("src/a/x", "s", T0);
    t.File("dst/y", "d", T0);
    std::filesystem::create_directory_symlink(t.Path("src"), t.Path("link"));
    const std::string in = "lies inside the";
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"src", "src", "are the same folder"},
        {"src", "src/a/..", "are the same folder"},
        {"src", "link", "are the same folder"},
        {"src", "src/a", "the destination folder (TO) lies inside the source folder (FROM)"},
        {"src", "src/new/deeper", "the destination folder (TO) lies inside the source folder"},
        {"link", "src/a", "the destination folder (TO) lies inside the source folder (FROM)"},
        {"src/a", "src", "the source folder (FROM) lies inside the destination folder (TO)"},
        {"src/a", "link", "the source folder (FROM) lies inside the destination folder (TO)"},
    };
    for (const char* cmd : {"list", "copy"}) {
        for (auto& [from, to, why] : cases) {
            const Result r = RunCli({cmd, t.Path(from), t.Path(to)});
            EXPECT_EQ(r.exitCode, 2) << cmd << " " << from << " " << to;
            EXPECT_TRUE(r.out.empty()) << r.out;
            EXPECT_EQ(r.err.rfind("kestrune-cli: ", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
            EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        }
    }
    EXPECT_FALSE(t.Exists("src/new"));
    EXPECT_FALSE(t.Exists("src/a/a"));
    EXPECT_EQ(t.Read("src/a/x"), "s");
    // Folders side by side are still searched.
    EXPECT_EQ(RunCli({"list", t.Path("src"), t.Path("dst")}).exitCode, 0);
}

TEST(Cli, ListRefusesASourceThatIsNotAFolderAndCopyADestinationThatIsAFile) {
    test::TempTree t;
    t.File("file", "x", T0);
    t.File("src/x", "s", T0);
    const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
        {"list", "missing", "dst", "the source folder (FROM) does not exist: "},
        {"list", "file", "dst", "the source folder (FROM) is not a folder: "},
        {"copy", "src", "file", "the destination (TO) is not a folder: "},
    };
    for (auto& [cmd, from, to, why] : cases) {
        const Result r = RunCli({cmd, t.Path(from), t.Path(to)});
        EXPECT_EQ(r.exitCode, 2) << cmd << " " << from << " " << to;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err, "kestrune-cli: " + why +
                             t.Path(why.find("(TO)") != std::string::npos ? to : from) + "\n");
    }
    EXPECT_EQ(t.Read("file"), "x");
    EXPECT_FALSE(t.Exists("dst"));
    // A destination that is not there yet is no file in the way: its folders are made.
    t.File("src/sub/y", "s", T0);
    std::filesystem::remove(t.Path("src/x"));
    const Result made = RunCli({"copy", t.Path("src"), t.Path("dst")});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(t.Read("dst/sub/y"), "s");
}

// A destination not there yet is made when the folder it goes in is there, as cp -r and
// rsync make it: every file arrives, those right in it as well as those in subfolders.
// Its parent missing too, it is refused before any work: most likely a mistyped path
// or a disk that is not mounted.
TEST(Cli, CopyMakesAMissingDestinationInAFolderThatIsThere) {
    test::TempTree t;
    for (const char* f : {"a", "b", "c"}) {
        t.File(std::string("src/") + f, f, T0);
        t.File(std::string("src/sub/") + f, f, T0);
    }
    ASSERT_EQ(::chmod(t.Path("src").c_str(), 0750), 0);
    t.Dir("media");
    const Result made = RunCli({"copy", t.Path("src"), t.Path("media/backup")});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_TRUE(made.err.empty()) << made.err;
    EXPECT_EQ(Lines(made.out).back(), "count=6 failed=0");
    for (const char* f : {"a", "b", "c"}) {
        EXPECT_EQ(t.Read(std::string("media/backup/") + f), f);
        EXPECT_EQ(t.Read(std::string("media/backup/sub/") + f), f);
    }
    struct stat st {};
    ASSERT_EQ(::stat(t.Path("media/backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    const Result refused = RunCli({"copy", t.Path("src"), t.Path("unmounted/backup")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_TRUE(refused.out.empty()) << refused.out;
    EXPECT_EQ(refused.err,
              "kestrune-cli: the destination folder (TO) does not exist, nor the folder it "
              "would be made in: " +
                  t.Path("unmounted/backup") + "\n");
    EXPECT_FALSE(t.Exists("unmounted"));
}

TEST(Cli, HelpAndVersion) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                                 {"-h"},
                                                 {"--help", "list"},
                                                 {"list", "--help"},
                                                 {"list", "--help", "a", "b", "c"},
                                                 {"copy", "a", "--help"},
                                                 {"copy", "--preset=new", "--no-limit", "-h"}}) {
        const Result r = RunCli(args);
        EXPECT_EQ(r.exitCode, 0) << args[0];
        EXPECT_TRUE(r.err.empty());
        EXPECT_EQ(r.out.rfind("usage: kestrune-cli list FROM TO [--no-limit] [--in-flight N]\n", 0),
                  0u)
            << r.out;
        EXPECT_NE(r.out.find("kestrune-cli copy FROM TO [--preset all|new|newer] [--no-limit]"),
                  std::string::npos);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, {"--version", "anything"}}) {
        const Result v = RunCli(args);
        EXPECT_EQ(v.exitCode, 0);
        EXPECT_EQ(v.out, std::string("kestrune-cli ") + KESTRUNE_VERSION + "\n");
        EXPECT_TRUE(v.err.empty());
    }
}

}  // namespace
}  // namespace kes
