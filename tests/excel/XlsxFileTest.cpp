// The .xlsx writer end to end: a real search result exported into a real file, read
// back by an independent reader (openpyxl), and every way the export can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "BuildList.h"
#include "ExcelTestSupport.h"
#include "ShellOpen.h"
#include "TempTree.h"
#include "XlsxWorkbook.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kes {
namespace {

namespace fs = std::filesystem;

const std::string kFail = "Ｅｘｃｅｌ変換処理に失敗しました！！";
const std::string kFont = "ＭＳ ゴシック";
constexpr std::int64_t T0 = 1700000000;

struct UtcClock final : IStampClock {
    std::int64_t UtcOffsetNow() const override { return 0; }
};

struct NoWindow final : IWalkHost {
    void ShowCounters(const TCompCnt&) override {}
    void ProcessMessages() override {}
    void ShowMessage(const std::string&) override {}
};

// An opener that keeps what it was given instead of starting anything.
struct KeptOpener {
    std::shared_ptr<std::vector<NString>> opened = std::make_shared<std::vector<NString>>();
    bool result = true;
    TXlsxWorkbook::TOpener Fn() const {
        return [opened = opened, result = result](const NString& path) {
            opened->push_back(path);
            return result;
        };
    }
};

std::vector<NString> FilesIn(const NString& folder) {
    std::vector<NString> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().native());
    return out;
}

#ifndef _WIN32

// Runs a program with an argument vector and gives its standard output.
std::string Capture(const std::vector<std::string>& args, int* exitCode = nullptr) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::setenv("PYTHONIOENCODING", "utf-8", 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (exitCode) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// What openpyxl reads from the first sheet of a file.
struct Sheet {
    struct Cell {
        std::string value;  // as JSON: "text", 42, 1.2346, null
        std::string font;
        std::string format;
    };
    std::map<std::string, Cell> cells;     // by name, "A1"
    std::map<std::string, double> widths;  // by column letters
    std::set<std::string> hidden;          // hidden columns
    int maxRow = 0;
    int maxCol = 0;
    int sheets = 0;
};

const char* kReader = R"PY(
import json, re, sys, openpyxl
def text(v):
    # What a spreadsheet shows: "_xHHHH_" in a stored text is the character of that code.
    if isinstance(v, str):
        return re.sub(r"_x([0-9A-Fa-f]{4})_", lambda m: chr(int(m.group(1), 16)), v)
    return v
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
print("sheets\t%d" % len(wb.worksheets))
print("dims\t%d\t%d" % (ws.max_row, ws.max_column))
for row in ws.iter_rows():
    for c in row:
        print("cell\t%s\t%s\t%s\t%s" % (c.coordinate, json.dumps(text(c.value), ensure_ascii=False),
                                        c.font.name, c.number_format))
for letter, dim in ws.column_dimensions.items():
    print("width\t%s\t%r\t%d" % (letter, dim.width, 1 if dim.hidden else 0))
)PY";

Sheet ReadBack(const NString& file) {
    Sheet s;
    int code = -1;
    const std::string out = Capture({KES_PYTHON_OPENPYXL, "-c", kReader, file}, &code);
    EXPECT_EQ(code, 0) << "the reader failed on " << file;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::size_t pos = 0, tab;
        while ((tab = line.find('\t', pos)) != std::string::npos) {
            f.push_back(line.substr(pos, tab - pos));
            pos = tab + 1;
        }
        f.push_back(line.substr(pos));
        if (f[0] == "sheets") s.sheets = std::stoi(f[1]);
        if (f[0] == "dims") {
            s.maxRow = std::stoi(f[1]);
            s.maxCol = std::stoi(f[2]);
        }
        if (f[0] == "cell" && f.size() == 5) s.cells[f[1]] = {f[2], f[3], f[4]};
        if (f[0] == "width" && f.size() == 4) {
            s.widths[f[1]] = std::stod(f[2]);
            if (f[3] == "1") s.hidden.insert(f[1]);
        }
    }
    return s;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + '"';
}

std::string Name(int col, int row) {
    const std::u16string n = XlsCellName(col, row);
    return std::string(n.begin(), n.end());
}

class XlsxFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STRNE(KES_PYTHON_OPENPYXL, "")
            << "no python3 with openpyxl (scripts/deps.sh installs it)";
    }

    // Exports into a fresh folder; gives the one file written there (empty if none).
    NString Export(const IStringGrid& grid, const TXlsColType& types = test::TextColumns()) {
        TXlsxWorkbook book(opener.Fn(), out.Root());
        StGridToExcel(grid, types, book, host);
        const auto files = FilesIn(out.Root());
        return files.size() == 1 ? files[0] : NString();
    }

    test::TempTree out;
    KeptOpener opener;
    test::RecordingHost host;
};

TEST_F(XlsxFile, ASearchResultReadsBackWithItsCellsFontAndWidths) {
    test::TempTree src, dst;
    src.File("new.txt", "n", T0);
    src.File("sub/deeper/newer file.txt", "s", T0 + 10);
    dst.File("sub/deeper/newer file.txt", "d", T0);
    src.File("équipe/ファイル.csv", "n", T0 + 20);
    src.File("same.txt", "s", T0);
    dst.File("same.txt", "d", T0);

    TResultGrid grid;
    for (int c = 0; c < 4; ++c) grid.SetCell(c, 0, kGridHeader[static_cast<std::size_t>(c)]);
    TCheckList list;
    TCompCnt cnt;
    bool prgEnd = false, over = false;
    NoWindow host0;
    UtcClock clock;
    TFolderWalk walk(host0, grid, prgEnd, over, clock);
    walk.BuildList(src.Root(), src.Root(), dst.Root(), list, cnt);
    ASSERT_EQ(list.Count(), 3u);
    const int rows = grid.RowCount();
    ASSERT_EQ(rows, 5);

    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(*opener.opened, std::vector<NString>{file});
    EXPECT_EQ(fs::path(file).extension(), ".xlsx");
    EXPECT_EQ(fs::path(file).filename().string().rfind("Kestrune-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the user's own

    const Sheet s = ReadBack(file);
    EXPECT_EQ(s.sheets, 1);
    EXPECT_EQ(s.maxRow, rows);
    EXPECT_EQ(s.maxCol, 3);  // the row number column is not there
    EXPECT_EQ(s.cells.at("A1").value, Json("区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名"));
    EXPECT_EQ(s.cells.at("B1").value, Json("From File"));
    EXPECT_EQ(s.cells.at("C1").value, Json(" To File "));

    // The rows in list order, each with its two stamps.
    std::set<std::string> entries;
    for (int r = 1; r <= rows - 2; ++r) {
        EXPECT_EQ(s.cells.at(Name(1, r + 1)).value,
                  Json(list.Text(static_cast<std::size_t>(r - 1))));
        entries.insert(list.Text(static_cast<std::size_t>(r - 1)));
        for (int c = 2; c <= 3; ++c) {
            const std::string stamp = grid.Cells(c, r);
            EXPECT_EQ(s.cells.at(Name(c, r + 1)).value, stamp.empty() ? "null" : Json(stamp));
        }
    }
    EXPECT_EQ(entries, (std::set<std::string>{"◎ new.txt", "○ sub/deeper/newer file.txt",
                                              "◎ équipe/ファイル.csv"}));
    for (int c = 1; c <= 3; ++c)
        EXPECT_EQ(s.cells.at(Name(c, rows)).value, "null");  // the empty last row

    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(s.cells.at(Name(c, r)).font, kFont) << Name(c, r);
    }

    // Widths in characters from the first data row (the reader adds the cell padding).
    const int widthA = Utf16Length(grid.Cells(1, 1));
    const int widthC = grid.Cells(3, 1).empty() ? 9 : 19;
    const std::pair<const char*, int> widths[] = {{"A", widthA}, {"B", 19}, {"C", widthC}};
    for (const auto& [col, w] : widths) {
        ASSERT_TRUE(s.widths.count(col)) << col;
        EXPECT_GE(s.widths.at(col), w) << col;
        EXPECT_LT(s.widths.at(col), w + 1) << col;
    }
}

TEST_F(XlsxFile, AGridWithoutFilesGivesTheHeaderAndAnEmptyRow) {
    const NString file = Export(test::SearchGrid(std::make_shared<TEntryList>()));
    ASSERT_FALSE(file.empty());
    const Sheet s = ReadBack(file);
    EXPECT_EQ(s.maxRow, 2);
    EXPECT_EQ(s.cells.at("A1").value, Json("区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名"));
    EXPECT_EQ(s.cells.at("A2").value, "null");
    EXPECT_EQ(s.cells.at("C2").font, kFont);
    EXPECT_LT(s.widths.at("A"), 15);
    EXPECT_GE(s.widths.at("A"), 14);
    EXPECT_GE(s.widths.at("B"), 9);
    EXPECT_LT(s.widths.at("B"), 10);
}

TEST_F(XlsxFile, TypedColumnsArriveAsNumbersAndMarks) {
    const test::TableGrid grid(5, {
                                      {"#", "Amount", "Count", "Odd", "Text"},
                                      {"1", "1.23456", "42", "a", "<&\"'>"},
                                      {"2", "12.5", " ", "", "tab\there"},
                                      {"3", "", "-7", "", std::string("ctl\x01") + "x"},
                                      {"4", "", "", "", "a_x0041_b _X00e9_"},
                                  });
    TXlsColType types{};
    types[1] = 'F';
    types[2] = 'I';
    types[3] = 'Q';
    types[4] = 'L';
    const NString file = Export(grid, types);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());
    const Sheet s = ReadBack(file);

    EXPECT_EQ(s.cells.at("A2").value, "1.2346");
    EXPECT_EQ(s.cells.at("A2").format, "#,##0.0000");
    EXPECT_EQ(s.cells.at("A3").value, "12.5");
    EXPECT_EQ(s.cells.at("A4").value, "0");
    EXPECT_EQ(s.cells.at("B2").value, "42");
    EXPECT_EQ(s.cells.at("B3").value, "0");
    EXPECT_EQ(s.cells.at("B4").value, "-7");
    EXPECT_EQ(s.cells.at("C1").value, Json("Odd"));
    EXPECT_EQ(s.cells.at("C2").value, Json("????"));
    EXPECT_EQ(s.cells.at("C3").value, Json("????"));
    EXPECT_EQ(s.cells.at("D2").value, Json("<&\"'>"));
    EXPECT_EQ(s.cells.at("D3").value, "\"tab\\there\"");
    EXPECT_EQ(s.cells.at("D4").value, "\"ctl\\u0001x\"");
    EXPECT_EQ(s.cells.at("D5").value, Json("a_x0041_b _X00e9_"));  // kept as typed
    for (const char* name : {"A2", "B2", "C2", "D4"})
        EXPECT_EQ(s.cells.at(name).font, kFont) << name;
}

TEST_F(XlsxFile, AColumnOfWidthZeroIsHidden) {
    // Header and first data cell empty: width 0, which a sheet shows as a hidden column.
    const test::TableGrid grid(3, {{"#", "", "B"}, {"1", "", "x"}, {"2", "y", ""}});
    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    const Sheet s = ReadBack(file);
    EXPECT_EQ(s.cells.at("A3").value, Json("y"));
    EXPECT_TRUE(s.hidden.count("A"));
    EXPECT_FALSE(s.hidden.count("B"));
}

// The sheet's limits, met and passed by one, on the writer's own operations.
TEST_F(XlsxFile, CellNamesAndWidthsAtTheSheetLimits) {
    const struct {
        const char16_t* first;
        const char16_t* last;
        bool ok;
    } names[] = {
        {u"A1", u"XFD1048576", true}, {u"c4", u"A1", true},   {u"A1", u"A1048577", false},
        {u"A1", u"XFE1", false},      {u"@1", u"C3", false},  {u"A0", u"C3", false},
        {u"A-1", u"C3", false},       {u"[A1", u"C3", false}, {u"A", u"C3", false},
        {u"1", u"C3", false},         {u"A1 ", u"C3", false}, {u"AAAA1", u"C3", false},
    };
    for (const auto& n : names) {
        TXlsxWorkbook book(opener.Fn(), out.Root());
        book.Connect();
        book.AddWorkbook();
        book.ConnectActiveWorkbook();
        book.ConnectActiveSheet();
        const std::u16string a = n.first, b = n.last;
        if (n.ok) {
            EXPECT_NO_THROW(book.Range(a, b))
                << std::string(a.begin(), a.end()) << ":" << std::string(b.begin(), b.end());
        } else {
            EXPECT_THROW(book.Range(a, b), XlsError)
                << std::string(a.begin(), a.end()) << ":" << std::string(b.begin(), b.end());
        }
    }

    TXlsxWorkbook book(opener.Fn(), out.Root());
    book.Connect();
    book.AddWorkbook();
    book.ConnectActiveWorkbook();
    book.ConnectActiveSheet();
    auto range = book.Range(u"A1", u"A2");
    EXPECT_NO_THROW(range->SetColumnWidth(255));
    EXPECT_NO_THROW(range->SetColumnWidth(0));
    EXPECT_THROW(range->SetColumnWidth(256), XlsError);
    EXPECT_THROW(range->SetColumnWidth(-1), XlsError);
    EXPECT_THROW(range->SetValue(TXlsBlock(1, 1)), XlsError);  // not the range's shape
}

TEST_F(XlsxFile, OperationsOutOfOrderAreRefused) {
    TXlsxWorkbook book(opener.Fn(), out.Root());
    EXPECT_THROW(book.SetVisible(true), XlsError);
    EXPECT_THROW(book.AddWorkbook(), XlsError);
    book.Connect();
    EXPECT_THROW(book.ConnectActiveWorkbook(), XlsError);  // none added yet
    book.AddWorkbook();
    EXPECT_THROW(book.ConnectActiveSheet(), XlsError);  // workbook not bound
    EXPECT_THROW(book.Range(u"A1", u"A1"), XlsError);
    book.ConnectActiveWorkbook();
    book.ConnectActiveSheet();
    EXPECT_NO_THROW(book.Range(u"A1", u"A1"));
}

TEST_F(XlsxFile, ACellHoldsUpToTheSheetLimitOfCharacters) {
    const std::string longest(32767, 'z');
    const test::TableGrid grid(2, {{"#", "h"}, {"1", "x"}, {"2", longest}});
    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(ReadBack(file).cells.at("A3").value, Json(longest));
}

// Every failure: the one message, nothing opened, no file left behind.
TEST_F(XlsxFile, FailuresEndWithTheMessageAndLeaveNoFile) {
    auto wide = std::make_shared<TEntryList>();
    test::AddEntry(*wide, TMark::New, std::string(256, 'w'), TFileStamp::FromLocal(T0),
                   TFileStamp());
    const TResultGrid tooWide = test::SearchGrid(wide);

    const test::MadeGrid tooLong(4, 1'048'577, [](int, int r) { return r == 0 ? "h" : "x"; });
    const test::MadeGrid oneColumn(1, 3, [](int, int) { return "x"; });
    const test::TableGrid hugeCell(2, {{"#", "h"}, {"1", "x"}, {"2", std::string(32768, 'z')}});
    const test::TableGrid badNumber(2, {{"#", "h"}, {"1", "12,5"}});
    TXlsColType numbers{};
    numbers[1] = 'F';

    const struct {
        const char* what;
        const IStringGrid* grid;
        TXlsColType types;
    } cases[] = {
        {"width above 255", &tooWide, test::TextColumns()},
        {"more than 1,048,576 rows", &tooLong, test::TextColumns()},
        {"one column: no valid cell names", &oneColumn, test::TextColumns()},
        {"a cell longer than a sheet holds", &hugeCell, test::TextColumns()},
        {"a number that does not convert", &badNumber, numbers},
    };
    for (const auto& c : cases) {
        test::RecordingHost h;
        KeptOpener o;
        {
            TXlsxWorkbook book(o.Fn(), out.Root());
            StGridToExcel(*c.grid, c.types, book, h);
        }
        EXPECT_EQ(h.messages, std::vector<std::string>{kFail}) << c.what;
        EXPECT_TRUE(o.opened->empty()) << c.what;
        EXPECT_TRUE(FilesIn(out.Root()).empty()) << c.what;
    }
}

TEST_F(XlsxFile, AFolderThatCannotTakeTheFileEndsWithTheMessage) {
    out.File("plain", "x", T0);
    TXlsxWorkbook book(opener.Fn(), out.Path("plain/sub"));
    StGridToExcel(test::SearchGrid(std::make_shared<TEntryList>()), test::TextColumns(), book,
                  host);
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail});
    EXPECT_TRUE(opener.opened->empty());
}

TEST_F(XlsxFile, AnOpenerThatFailsEndsWithTheMessageAndRemovesTheFile) {
    opener.result = false;
    const NString file = Export(test::SearchGrid(std::make_shared<TEntryList>()));
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail});
    ASSERT_EQ(opener.opened->size(), 1u);
    EXPECT_FALSE(fs::exists((*opener.opened)[0]));
    EXPECT_TRUE(file.empty());
}

TEST_F(XlsxFile, EachExportIsANewFile) {
    const TResultGrid grid = test::SearchGrid(std::make_shared<TEntryList>());
    for (int i = 0; i < 3; ++i) {
        TXlsxWorkbook book(opener.Fn(), out.Root());
        StGridToExcel(grid, test::TextColumns(), book, host);
    }
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(FilesIn(out.Root()).size(), 3u);
    EXPECT_EQ(std::set<NString>(opener.opened->begin(), opener.opened->end()).size(), 3u);
}

// The real opener, with stand-ins for xdg-open on a PATH of the test's own.
class DefaultApp : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* p = std::getenv("PATH");
        oldPath_ = p ? p : "";
        ::setenv("PATH", tree.Path("bin").c_str(), 1);
        tree.Dir("bin");
    }
    void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

    void FakeOpener(const std::string& body) {
        tree.File("bin/xdg-open", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n", T0);
        ::chmod(tree.Path("bin/xdg-open").c_str(), 0755);
    }

    test::TempTree tree;

  private:
    std::string oldPath_;
};

TEST_F(DefaultApp, NoOpenerOnThePathFails) {
    EXPECT_FALSE(OpenInDefaultApp(tree.Path("x.xlsx")));
}

TEST_F(DefaultApp, NoOpenerOnThePathEndsTheExportWithTheMessage) {
    tree.Dir("out");
    test::RecordingHost host;
    {
        TXlsxWorkbook book({}, tree.Path("out"));
        StGridToExcel(test::SearchGrid(std::make_shared<TEntryList>()), test::TextColumns(), book,
                      host);
    }
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail});
    EXPECT_TRUE(FilesIn(tree.Path("out")).empty());
}

TEST_F(DefaultApp, TheFileGoesAsOneArgumentWithoutAShell) {
    FakeOpener("printf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/../args\"");
    tree.Dir("odd $(touch pwned) 'q' \"; x");
    const NString folder = tree.Path("odd $(touch pwned) 'q' \"; x");
    test::RecordingHost host;
    TXlsxWorkbook book({}, folder);
    StGridToExcel(test::SearchGrid(std::make_shared<TEntryList>()), test::TextColumns(), book,
                  host);

    EXPECT_TRUE(host.messages.empty());
    ASSERT_EQ(book.WrittenFiles().size(), 1u);
    EXPECT_EQ(tree.Read("args"), "1\n" + book.WrittenFiles()[0] + "\n");
    EXPECT_FALSE(tree.Exists("pwned"));
    EXPECT_FALSE(tree.Exists("bin/pwned"));
}

TEST_F(DefaultApp, TheOpenerGetsNoneOfOurDescriptors) {
    FakeOpener("ls /proc/self/fd > \"$(dirname \"$0\")/../fds\"");
    // Not close-on-exec, and well above what the listing opens for itself.
    const int opened = ::open(tree.Path("bin/xdg-open").c_str(), O_RDONLY);
    const int fd = ::fcntl(opened, F_DUPFD, 50);
    ::close(opened);
    ASSERT_GE(fd, 50);
    EXPECT_TRUE(OpenInDefaultApp(tree.Path("x.xlsx")));
    ::close(fd);
    std::set<std::string> fds;
    std::istringstream in(tree.Read("fds"));
    for (std::string n; in >> n;) fds.insert(n);
    EXPECT_EQ(fds.count(std::to_string(fd)), 0u);
    EXPECT_EQ(fds.count("0") + fds.count("1") + fds.count("2"), 3u);
}

TEST_F(DefaultApp, AnOpenerThatFindsNoApplicationFails) {
    FakeOpener("exit 3");  // xdg-open: no method available
    EXPECT_FALSE(OpenInDefaultApp(tree.Path("x.xlsx")));
}

TEST_F(DefaultApp, AnOpenerStillRunningHasHandedTheFileOver) {
    // It cannot end before the test lets it, so it is still running when the wait ends.
    FakeOpener(
        "d=$(dirname \"$0\"); while [ ! -e \"$d/go\" ] && [ -d \"$d\" ]; do sleep 0.02; done; "
        ": > \"$d/done\"; exit 4");
    EXPECT_TRUE(OpenInDefaultApp(tree.Path("x.xlsx"), std::chrono::milliseconds(50)));
    tree.File("bin/go", "", T0);
    // Let it end before the folder goes, so that nothing of the test outlives it.
    for (int i = 0; i < 1000 && !tree.Exists("bin/done"); ++i) ::usleep(10000);
    EXPECT_TRUE(tree.Exists("bin/done"));
}

#endif  // !_WIN32

}  // namespace
}  // namespace kes
