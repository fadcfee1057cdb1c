// kestrune-cli.exe as a Windows user runs it: folder names in Japanese reach it as
// UTF-16, printed names use '\' as it is, unsafe arguments are refused.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "TempTree.h"

namespace kes {
namespace {

// Each test starts the built program through RunCli as a child process and checks its exit code
// and what it printed. RunCli sends both output streams to files in a scratch tree of its own and
// reads them once the child has ended, so there is no pipe to drain. CliPath and Quote build the
// command line; HasLine and HasEntry look for one line or one grid entry in the text. Test files
// share the stamp T0, so a file found on both sides counts as equal.
constexpr std::int64_t T0 = 1700000000;

// The program's path as Windows sees it; a build under Wine names it by its Unix path,
// which Wine's Z: drive holds.
NString CliPath() {
    NString p = FromUtf8(KESTRUNE_CLI);
    // This test looks for '/', so it must come before the slashes are turned: /build/x.exe becomes
    // Z:\build\x.exe.
    if (!p.empty() && p[0] == L'/') p = L"Z:" + p;
    for (auto& c : p)
        if (c == L'/') c = L'\\';
    return p;
}

// One argument quoted the way CommandLineToArgvW and the C runtime read it back.
NString Quote(const NString& arg) {
    NString q = L"\"";
    // Backslashes are only counted until the next character shows whether they must be doubled. An
    // empty argument comes out as "", which keeps its place on the command line.
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1, the last one escaping the quote: one
        // backslash becomes three. Before other characters they stay as they are.
        q.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
        slashes = 0;
        q.push_back(c);
    }
    q.append(2 * slashes, L'\\');
    return q + L"\"";
}

struct Result {
    // Stays 999 when the output files cannot be opened or the process does not start, which
    // matches neither 0 nor 2, the codes the tests expect.
    DWORD exitCode = 999;
    std::string out, err;
};

HANDLE InheritableFile(const NString& path) {
    // TRUE makes the handle inheritable, without which the child could not write to it. The caller
    // closes it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

Result RunCli(const std::vector<NString>& args) {
    test::TempTree io;
    const NString outPath = io.Path("out"), errPath = io.Path("err");
    Result r;
    HANDLE out = InheritableFile(outPath), err = InheritableFile(errPath);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) return r;
    // The program name goes first because the child's C runtime takes the first item as argv[0],
    // not as an argument.
    NString cmd = Quote(CliPath());
    for (const auto& a : args) cmd += L" " + Quote(a);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const NString app = CliPath();
    // CreateProcessW may write into the command line, hence the mutable cmd.data(). The TRUE lets
    // the child inherit the two file handles set in si.
    if (CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
        // The exit code is final only after this wait; asked earlier it could be STILL_ACTIVE.
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &r.exitCode);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    // Closed before the files are read, since an open write handle blocks a reader that does not
    // share write access.
    CloseHandle(out);
    CloseHandle(err);
    // The C runtime writes lines in text mode, ending them with CR LF.
    auto lf = [](std::string s) {
        for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
        return s;
    };
    r.out = lf(test::ReadFileAt(outPath));
    r.err = lf(test::ReadFileAt(errPath));
    return r;
}

bool HasLine(const std::string& text, const std::string& line) {
    std::size_t at = 0;
    // With at equal to the size, the empty piece after a final newline is still compared. Whole
    // lines must match, so "new=2" is not found in "new=21".
    while (at <= text.size()) {
        const std::size_t end = text.find('\n', at);
        if (text.compare(at, end == std::string::npos ? std::string::npos : end - at, line) == 0)
            return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// A row of the grid whose entry is this (the stamps that follow are local time).
bool HasEntry(const std::string& out, const std::string& entry) {
    return out.find("\t" + entry + "\t") != std::string::npos;
}

TEST(WinCli, JapaneseFolderNamesAreTakenAsTheyAre) {
    test::TempTree t;
    t.File("コピー元/写真/旅行/夏.txt", "s", T0);
    t.File("コピー元/a/b/x.txt", "s", T0);
    t.File("コピー元/メモ.txt", "s", T0);
    // Same name and stamp as in the source but other content: the list still counts it as equal.
    t.File("コピー先/メモ.txt", "d", T0);
    const NString src = t.Path("コピー元"), dst = t.Path("コピー先");

    const Result list = RunCli({L"list", src, dst});
    EXPECT_EQ(list.exitCode, 0u) << list.err;
    EXPECT_TRUE(list.err.empty()) << list.err;
    // The separator is printed as it is: no name on Windows holds a backslash.
    EXPECT_TRUE(HasEntry(list.out, "◎ 写真\\旅行\\夏.txt")) << list.out;
    EXPECT_TRUE(HasEntry(list.out, "◎ a\\b\\x.txt")) << list.out;
    EXPECT_TRUE(HasLine(list.out, "new=2 newer=0 older=0 equal=1 folders=5")) << list.out;

    const Result copy = RunCli({L"copy", src, dst});
    EXPECT_EQ(copy.exitCode, 0u) << copy.err;
    EXPECT_EQ(copy.out, "count=2 failed=0\n");
    EXPECT_EQ(t.Read("コピー先/写真/旅行/夏.txt"), "s");
    EXPECT_EQ(t.Read("コピー先/a/b/x.txt"), "s");

    const Result again = RunCli({L"list", src, dst});
    // The copy has added four subfolders to the destination, yet folders stays 5, so it is not a
    // sum over both sides.
    EXPECT_TRUE(HasLine(again.out, "new=0 newer=0 older=0 equal=3 folders=5")) << again.out;
}

TEST(WinCli, UnsafeOrMissingFoldersAreRefused) {
    test::TempTree t;
    t.Dir("元/中");
    const NString src = t.Path("元");
    const std::pair<std::vector<NString>, std::string> cases[] = {
        {{L"copy", src, L""}, "the destination folder (TO) is empty or blank"},
        {{L"copy", src, L"  "}, "the destination folder (TO) is empty or blank"},
        {{L"list", L"", src}, "the source folder (FROM) is empty or blank"},
        {{L"copy", t.Path("無い"), t.Path("先")},
         "the source folder (FROM) does not exist: " + ToUtf8(t.Path("無い"))},
        {{L"list", t.Path("無い"), t.Path("先")},
         "the source folder (FROM) does not exist: " + ToUtf8(t.Path("無い"))},
        {{L"copy", src, src}, "the source (FROM) and the destination (TO) are the same folder"},
        {{L"list", src, t.Path("元/中")},
         "the destination folder (TO) lies inside the source folder (FROM)"},
        {{L"copy", src, t.Path("元/先")},
         "the destination folder (TO) lies inside the source folder (FROM)"},
        {{L"copy", t.Path("元/中"), src},
         "the source folder (FROM) lies inside the destination folder (TO)"},
    };
    for (const auto& [args, message] : cases) {
        const Result r = RunCli(args);
        EXPECT_EQ(r.exitCode, 2u) << message;
        EXPECT_TRUE(r.out.empty());
        // Only the start of the error text is compared; whatever follows the message is free.
        EXPECT_EQ(r.err.rfind("kestrune-cli: " + message, 0), 0u) << r.err;
    }
    // A refused copy must not have created its destination on the way.
    EXPECT_FALSE(t.Exists("先"));
    EXPECT_FALSE(t.Exists("元/先"));
}

TEST(WinCli, VersionAndHelp) {
    const Result v = RunCli({L"--version"});
    EXPECT_EQ(v.exitCode, 0u);
    EXPECT_EQ(v.out, std::string("kestrune-cli ") + KESTRUNE_VERSION + "\n");
    const Result h = RunCli({L"--help"});
    EXPECT_EQ(h.exitCode, 0u);
    EXPECT_EQ(h.out.rfind("usage: kestrune-cli list FROM TO", 0), 0u) << h.out;
    EXPECT_TRUE(h.err.empty());
}

}  // namespace
}  // namespace kes
