// The .xlsx writer end to end: a real search result exported into a real file, read
// back by an independent reader (openpyxl), and every way the export can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "ExcelTestSupport.h"
#include "FolderWalk.h"
#include "SearchCounts.h"
#include "ShellOpen.h"
#include "TempTree.h"
#include "XlsxWorkbook.h"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EnvVars.h"
#include "InChild.h"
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

// An opener whose answer the test gives when it likes.
class ScriptedRun final : public IOpenRun {
  public:
    explicit ScriptedRun(std::shared_ptr<State> state) : state_(std::move(state)) {}
    State Poll() override { return *state_; }

  private:
    std::shared_ptr<State> state_;
};

// An opener that keeps what it was given instead of starting anything; its runs
// answer `result`, which the test may change while they run.
struct KeptOpener {
    std::shared_ptr<std::vector<NString>> opened = std::make_shared<std::vector<NString>>();
    std::shared_ptr<IOpenRun::State> result =
        std::make_shared<IOpenRun::State>(IOpenRun::State::Opened);
    XlsxWorkbook::Opener Fn() const {
        return [opened = opened, result = result](const NString& path) {
            opened->push_back(path);
            return std::make_unique<ScriptedRun>(result);
        };
    }
};

#ifndef _WIN32

// A search of the two trees into list and into a grid under its header, as the window
// runs it, with the stamps shown in UTC.
ResultGrid SearchTrees(const test::TempTree& src, const test::TempTree& dst, TickedList& list) {
    ResultGrid grid;
    for (int c = 0; c < 4; ++c) grid.SetCell(c, 0, kGridHeader[static_cast<std::size_t>(c)]);
    SearchCounts cnt;
    ListingProgress listed(list, grid);
    UtcClock clock;
    FolderWalk walk(listed, {}, clock);
    walk.Search(src.Root(), src.Root(), dst.Root(), cnt);
    return grid;
}

std::vector<NString> FilesIn(const NString& folder) {
    std::vector<NString> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().native());
    return out;
}

using test::Json;
using test::Sheet;

Sheet ReadBack(const NString& file) {
    Sheet s = test::ReadSheet(KES_PYTHON_OPENPYXL, file);
    EXPECT_TRUE(s.read) << "the reader failed on " << file;
    return s;
}

std::string Name(int col, int row) {
    return test::SheetCellName(col, row);
}

class XlsxFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STRNE(KES_PYTHON_OPENPYXL, "")
            << "no python3 with openpyxl (scripts/deps.sh installs it)";
    }

    // Exports into a fresh folder; gives the one file written there (empty if none).
    NString Export(const IStringGrid& grid, const ColumnTypes& types = test::TextColumns()) {
        XlsxWorkbook book(opener.Fn(), out.Root());
        ExportGrid(grid, types, book, host);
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

    TickedList list;
    const ResultGrid grid = SearchTrees(src, dst, list);
    ASSERT_EQ(list.Count(), 3u);
    const int rows = grid.RowCount();
    ASSERT_EQ(rows, 5);

    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(*opener.opened, std::vector<NString>{file});
    EXPECT_EQ(fs::path(file).extension(), ".xlsx");
    EXPECT_TRUE(IsExportFileName(fs::path(file).filename().native())) << file;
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
    const NString file = Export(test::SearchGrid(std::make_shared<EntryList>()));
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
    ColumnTypes types{};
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
    // A control character XML cannot hold shows as the replacement character.
    EXPECT_EQ(s.cells.at("D4").value, Json("ctl\xEF\xBF\xBDx"));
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

// A first entry with bytes that are no valid UTF-8 (an encoded surrogate, an overlong
// form): the sheet holds one replacement character for each byte, and the column is as
// wide as that text.
TEST_F(XlsxFile, AColumnFitsTheReplacementCharactersOfBytesThatAreNoUtf8) {
    const test::TableGrid grid(3, {{"#", "Name", "Other"},
                                   {"1",
                                    "\xED\xA0\x80"
                                    "ab",
                                    "\xC0\xAF"
                                    "cd"},
                                   {"2", "x", "y"}});
    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    const Sheet s = ReadBack(file);
    EXPECT_EQ(s.cells.at("A2").value, Json("\uFFFD\uFFFD\uFFFDab"));
    EXPECT_EQ(s.cells.at("B2").value, Json("\uFFFD\uFFFDcd"));
    const std::pair<const char*, int> widths[] = {{"A", 5}, {"B", 4}};
    for (const auto& [col, w] : widths) {
        ASSERT_TRUE(s.widths.count(col)) << col;
        EXPECT_GE(s.widths.at(col), w) << col;
        EXPECT_LT(s.widths.at(col), w + 1) << col;
    }
}

TEST_F(XlsxFile, ACellHoldsUpToTheSheetLimitOfCharacters) {
    const std::string longest(32767, 'z');
    const test::TableGrid grid(2, {{"#", "h"}, {"1", "x"}, {"2", longest}});
    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(ReadBack(file).cells.at("A3").value, Json(longest));
}

// Every failure: the one message, nothing opened, no file left behind, neither the
// reserved name nor the temporary file, whether the grid is refused before anything
// is written or the write breaks off far down the sheet.
TEST_F(XlsxFile, FailuresEndWithTheMessageAndLeaveNoFile) {
    const test::MadeGrid tooLong(4, 1'048'577, [](int, int r) { return r == 0 ? "h" : "x"; });
    const test::MadeGrid oneColumn(1, 3, [](int, int) { return "x"; });
    const test::TableGrid headerOnly(4, {{"#", "a", "b", "c"}});
    const test::TableGrid noRows(4, {});
    const test::TableGrid hugeCell(2, {{"#", "h"}, {"1", "x"}, {"2", std::string(32768, 'z')}});
    const test::TableGrid badNumber(2, {{"#", "h"}, {"1", "12,5"}});
    // Thousands of rows already in the file when the last one does not convert.
    const test::MadeGrid badLast(3, 5002, [](int c, int r) -> std::string {
        if (r == 0) return "h";
        if (c == 1) return std::to_string(r);
        return r == 5000 ? "4.5" : "7";
    });
    ColumnTypes numbers{};
    numbers[1] = 'F';
    numbers[2] = 'I';

    const struct {
        const char* what;
        const IStringGrid* grid;
        ColumnTypes types;
    } cases[] = {
        {"more than 1,048,576 rows", &tooLong, test::TextColumns()},
        {"one column: no grid column to export", &oneColumn, test::TextColumns()},
        {"a header and no trailing row", &headerOnly, test::TextColumns()},
        {"no rows at all", &noRows, test::TextColumns()},
        {"a cell longer than a sheet holds", &hugeCell, test::TextColumns()},
        {"a number that does not convert", &badNumber, numbers},
        {"an integer that does not convert in row 5001", &badLast, numbers},
    };
    for (const auto& c : cases) {
        test::RecordingHost h;
        KeptOpener o;
        {
            XlsxWorkbook book(o.Fn(), out.Root());
            ExportGrid(*c.grid, c.types, book, h);
            EXPECT_TRUE(book.WrittenFiles().empty()) << c.what;
        }
        EXPECT_EQ(h.messages, std::vector<std::string>{kFail}) << c.what;
        EXPECT_TRUE(o.opened->empty()) << c.what;
        EXPECT_TRUE(FilesIn(out.Root()).empty()) << c.what;
    }
}

TEST_F(XlsxFile, AFolderThatCannotTakeTheFileEndsWithTheMessage) {
    out.File("plain", "x", T0);
    XlsxWorkbook book(opener.Fn(), out.Path("plain/sub"));
    ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book, host);
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail});
    EXPECT_TRUE(opener.opened->empty());
}

// A tmpfs of its own on a new folder, unmounted when the object goes (root only).
class SmallDisk {
  public:
    SmallDisk(const NString& point, const std::string& size) : point_(point) {
        ::mkdir(point_.c_str(), 0700);
        const std::string options = "size=" + size + ",mode=0700";
        mounted_ =
            ::mount("kestrune-export-test", point_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return mounted_; }
    bool MakeReadOnly() const {
        return ::mount(nullptr, point_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

  private:
    NString point_;
    bool mounted_ = false;
};

// Fills the file system of `path` with one file until it is full, then gives back
// `room` bytes of it. False when it never filled up.
bool FillUpTo(const NString& path, off_t room) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string block(65536, 'f');
    off_t size = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0) break;
        size += n;
    }
    const bool full = errno == ENOSPC && ::ftruncate(fd, size > room ? size - room : 0) == 0;
    ::close(fd);
    return full;
}

// A grid of many rows, so that the file is larger than any room left on the disk.
const test::MadeGrid& ManyRows() {
    static const test::MadeGrid grid(4, 5002, [](int c, int r) -> std::string {
        if (r == 0) return kGridHeader[static_cast<std::size_t>(c)];
        if (r == 5001) return "";
        return c == 1 ? "◎ folder/file number " + std::to_string(r) + ".txt"
                      : "2023.11.14 22:13:20";
    });
    return grid;
}

// A disk that fills up under the export, before it starts or while the rows go out:
// the one message, nothing opened, nothing of the export left on the disk; once there
// is room again, the next export goes through.
TEST_F(XlsxFile, AFullDiskEndsWithTheMessageAndLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const struct {
        const char* what;
        off_t room;
    } cases[] = {{"full before the export", 0}, {"room for part of the rows", 48 * 1024}};
    for (const auto& c : cases) {
        test::TempTree t;
        // Room for the whole file, with the writer's own temporary file, once emptied.
        const SmallDisk disk(t.Path("disk"), "16m");
        ASSERT_TRUE(disk.Mounted()) << std::strerror(errno);
        t.Dir("disk/exports");
        ASSERT_EQ(::chmod(t.Path("disk/exports").c_str(), 0700), 0);
        ASSERT_TRUE(FillUpTo(t.Path("disk/filler"), c.room)) << c.what;

        test::RecordingHost h;
        KeptOpener o;
        {
            XlsxWorkbook book(o.Fn(), t.Path("disk/exports"));
            ExportGrid(ManyRows(), test::TextColumns(), book, h);
            EXPECT_TRUE(book.WrittenFiles().empty()) << c.what;
        }
        EXPECT_EQ(h.messages, std::vector<std::string>{kFail}) << c.what;
        EXPECT_TRUE(o.opened->empty()) << c.what;
        EXPECT_TRUE(FilesIn(t.Path("disk/exports")).empty()) << c.what;

        ASSERT_EQ(::unlink(t.Path("disk/filler").c_str()), 0);
        XlsxWorkbook again(o.Fn(), t.Path("disk/exports"));
        ExportGrid(ManyRows(), test::TextColumns(), again, h);
        EXPECT_EQ(h.messages.size(), 1u) << c.what;
        ASSERT_EQ(again.WrittenFiles().size(), 1u) << c.what;
        const Sheet s = ReadBack(again.WrittenFiles()[0]);
        EXPECT_EQ(s.maxRow, 5002) << c.what;
        EXPECT_EQ(s.cells.at("A5001").value, Json("◎ folder/file number 5000.txt")) << c.what;
    }
}

// Folders the export may not write into: a read-only file system (as root), and the
// user's own folder without write permission, as a user to whom it applies.
TEST_F(XlsxFile, AFolderThatRefusesWritingEndsWithTheMessage) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs and becoming nobody need root";
    {
        test::TempTree t;
        const SmallDisk disk(t.Path("disk"), "1m");
        ASSERT_TRUE(disk.Mounted()) << std::strerror(errno);
        t.File("disk/exports/Kestrune-20200101-000000.xlsx", "old", T0);
        ASSERT_EQ(::chmod(t.Path("disk/exports").c_str(), 0700), 0);
        ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
        test::RecordingHost h;
        KeptOpener o;
        XlsxWorkbook book(o.Fn(), t.Path("disk/exports"));
        ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book, h);
        EXPECT_EQ(h.messages, std::vector<std::string>{kFail});
        EXPECT_TRUE(o.opened->empty());
        EXPECT_EQ(FilesIn(t.Path("disk/exports")),
                  std::vector<NString>{t.Path("disk/exports/Kestrune-20200101-000000.xlsx")});
    }
    {
        test::TempTree t;
        t.Dir("exports");
        ASSERT_EQ(::chmod(t.Root().c_str(), 0755), 0);
        ASSERT_EQ(::chown(t.Path("exports").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(t.Path("exports").c_str(), 0500), 0);
        const NString folder = t.Path("exports");
        const std::string answer = test::InChild([&]() -> std::string {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                return "no drop to nobody";
            test::RecordingHost h;
            KeptOpener o;
            XlsxWorkbook book(o.Fn(), folder);
            ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book,
                       h);
            std::string said = std::to_string(o.opened->size()) + " opened";
            for (const auto& m : h.messages) said += "|" + m;
            return said;
        });
        EXPECT_EQ(answer, "0 opened|" + kFail);
        EXPECT_TRUE(FilesIn(folder).empty());
    }
}

TEST_F(XlsxFile, AnOpenerThatFailsKeepsTheFileAndNamesItInTheMessage) {
    *opener.result = IOpenRun::State::Failed;
    const NString file = Export(test::SearchGrid(std::make_shared<EntryList>()));
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(*opener.opened, std::vector<NString>{file});
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail + "\n" + file});
    // Complete: the user can open it by hand.
    const Sheet s = ReadBack(file);
    EXPECT_EQ(s.cells.at("A1").value, Json("区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名"));
    EXPECT_EQ(s.maxRow, 2);
}

TEST_F(XlsxFile, AnOpenerStillRunningIsLeftToTheCallerAndItsLateFailureNamesTheFile) {
    *opener.result = IOpenRun::State::Running;
    XlsxWorkbook book(opener.Fn(), out.Root());
    ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book, host);
    EXPECT_TRUE(host.messages.empty());  // nothing known yet, nothing waited for
    ASSERT_EQ(book.WrittenFiles().size(), 1u);
    const NString file = book.WrittenFiles()[0];
    std::vector<PendingOpen> pending = book.TakePendingOpens();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].Path, file);
    EXPECT_TRUE(book.TakePendingOpens().empty());

    PendingOpenWatch watch;
    watch.Add(std::move(pending[0]));
    EXPECT_TRUE(watch.Poll(host));
    *opener.result = IOpenRun::State::Failed;
    EXPECT_FALSE(watch.Poll(host));
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail + "\n" + file});
    EXPECT_EQ(ReadBack(file).cells.at("B1").value, Json("From File"));
}

TEST_F(XlsxFile, AFirstEntryWiderThanAnyColumnGetsTheWidestAndIsWrittenWhole) {
    auto wide = std::make_shared<EntryList>();
    const std::string name(300, 'w');
    test::AddEntry(*wide, EntryMark::New, name, FileStamp::FromLocal(T0), FileStamp());
    const NString file = Export(test::SearchGrid(wide));
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(*opener.opened, std::vector<NString>{file});
    const Sheet s = ReadBack(file);
    EXPECT_EQ(s.cells.at("A2").value, Json("◎ " + name));
    ASSERT_TRUE(s.widths.count("A"));
    EXPECT_GE(s.widths.at("A"), 255);
    EXPECT_LT(s.widths.at("A"), 256);
}

// The names a Linux folder may hold that XML cannot: each such character, and each
// byte that is not UTF-8, one U+FFFD, and every row after them still there.
struct HostileName {
    std::string name;   // the bytes on disk
    std::string shown;  // the sheet's text after the mark
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

const HostileName kHostile[] = {
    {"a\xEF\xBF\xBE"
     "b",
     "a" + R + "b"},                                                      // U+FFFE
    {"c\xEF\xBF\xBF", "c" + R},                                           // U+FFFF
    {"ctl\x01\x08\x0B\x0C\x1F.txt", "ctl" + R + R + R + R + R + ".txt"},  // controls
    {"esc\x1B[31m", "esc" + R + "[31m"},
    {"bad\xFF\xFE", "bad" + R + R},          // bytes that are not UTF-8
    {"sur\xED\xA0\x80", "sur" + R + R + R},  // an encoded lone surrogate
    {"tab\tkept", "tab\tkept"},              // tab stays
    {"line\nbreak", "line\nbreak"},          // so does a line feed
    {"del\x7F", "del\x7F"},                  // allowed in XML
    {"_x0001_ typed", "_x0001_ typed"},      // an escape spelled out in a name
    {"zz plain after all.txt", "zz plain after all.txt"},
};

// A real tree with the hostile names, searched as the window searches it.
ResultGrid SearchHostileTree(test::TempTree& src, test::TempTree& dst, TickedList& list) {
    for (const auto& h : kHostile) src.File(h.name, "x", T0);
    return SearchTrees(src, dst, list);
}

// The grid's entry texts (after the mark) as the sheet should show them, in list order.
std::vector<std::string> ExpectedShown(const TickedList& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const std::string text = list.Text(i);
        std::string shown;
        for (const auto& h : kHostile) {
            if ("◎ " + DisplayText(h.name) == text) shown = "◎ " + h.shown;
        }
        EXPECT_FALSE(shown.empty()) << text;
        out.push_back(shown);
    }
    return out;
}

TEST_F(XlsxFile, NamesXmlForbidsReadBackWithTheReplacementCharacter) {
    test::TempTree src, dst;
    TickedList list;
    const ResultGrid grid = SearchHostileTree(src, dst, list);
    ASSERT_EQ(list.Count(), std::size(kHostile));
    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());

    const Sheet s = ReadBack(file);
    const auto shown = ExpectedShown(list);
    EXPECT_EQ(s.maxRow, static_cast<int>(list.Count()) + 2);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string cell = Name(1, static_cast<int>(i) + 2);
        EXPECT_EQ(s.cells.at(cell).value, Json(shown[i])) << cell;
    }
    EXPECT_EQ(s.cells.at(Name(2, static_cast<int>(list.Count()) + 1)).value,
              Json(grid.Cells(2, static_cast<int>(list.Count()))));
}

// The same file as LibreOffice reads it: every row there, in order, and no text lost.
// One test for all names, since each start of LibreOffice takes seconds.
TEST_F(XlsxFile, NamesXmlForbidsReadBackTheSameInLibreOffice) {
    if (std::string(KES_SOFFICE).empty())
        GTEST_SKIP() << "no LibreOffice (scripts/deps.sh installs libreoffice-calc-nogui)";
    test::TempTree src, dst, work;
    TickedList list;
    const ResultGrid grid = SearchHostileTree(src, dst, list);
    const NString file = Export(grid);
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(host.messages.empty());

    const std::vector<std::string> lines =
        test::LibreOfficeRows(KES_SOFFICE, KES_PYTHON_OPENPYXL, file, work.Root());
    ASSERT_FALSE(lines.empty()) << "LibreOffice did not convert " << file;

    const auto shown = ExpectedShown(list);
    // The header and every listed file; LibreOffice writes no line for the last row,
    // which holds nothing.
    ASSERT_EQ(lines.size(), shown.size() + 1);
    EXPECT_EQ(lines[0], "[" + Json("区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名") + ", " + Json("From File") + ", " +
                            Json(" To File ") + "]");
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const int r = static_cast<int>(i) + 1;
        EXPECT_EQ(lines[i + 1], "[" + Json(shown[i]) + ", " + Json(grid.Cells(2, r)) + ", " +
                                    Json(grid.Cells(3, r)) + "]")
            << "row " << r + 1;
    }
}

TEST_F(XlsxFile, EachExportIsANewFile) {
    const ResultGrid grid = test::SearchGrid(std::make_shared<EntryList>());
    for (int i = 0; i < 3; ++i) {
        XlsxWorkbook book(opener.Fn(), out.Root());
        ExportGrid(grid, test::TextColumns(), book, host);
    }
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(FilesIn(out.Root()).size(), 3u);
    EXPECT_EQ(std::set<NString>(opener.opened->begin(), opener.opened->end()).size(), 3u);
}

// The real opener, with stand-ins for xdg-open on a PATH of the test's own.
class DefaultApp : public ::testing::Test {
  protected:
    void SetUp() override {
        env_.Set("PATH", tree.Path("bin").c_str());
        tree.Dir("bin");
    }

    void FakeOpener(const std::string& body) {
        tree.File("bin/xdg-open", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body + "\n", T0);
        ::chmod(tree.Path("bin/xdg-open").c_str(), 0755);
    }

    test::TempTree tree;

  private:
    test::EnvVars env_;
};

// Asks the run until it answers; a bound only against a hang, never a timing.
IOpenRun::State Settle(IOpenRun& run) {
    IOpenRun::State state = run.Poll();
    for (int i = 0; i < 60000 && state == IOpenRun::State::Running; ++i) {
        ::usleep(1000);
        state = run.Poll();
    }
    return state;
}

TEST_F(DefaultApp, NoOpenerOnThePathFailsAtOnce) {
    EXPECT_EQ(StartDefaultApp(tree.Path("x.xlsx"))->Poll(), IOpenRun::State::Failed);
}

TEST_F(DefaultApp, NoOpenerOnThePathKeepsTheFileAndNamesIt) {
    tree.Dir("out");
    test::RecordingHost host;
    NString file;
    {
        XlsxWorkbook book({}, tree.Path("out"));
        ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book,
                   host);
        ASSERT_EQ(book.WrittenFiles().size(), 1u);
        file = book.WrittenFiles()[0];
        EXPECT_TRUE(book.TakePendingOpens().empty());
    }
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail + "\n" + file});
    EXPECT_EQ(FilesIn(tree.Path("out")), std::vector<NString>{file});
    EXPECT_EQ(ReadBack(file).cells.at("C1").value, Json(" To File "));
}

TEST_F(DefaultApp, TheFileGoesAsOneArgumentWithoutAShell) {
    FakeOpener("printf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/../args\"");
    tree.Dir("odd $(touch pwned) 'q' \"; x");
    const NString folder = tree.Path("odd $(touch pwned) 'q' \"; x");
    test::RecordingHost host;
    XlsxWorkbook book({}, folder);
    ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book, host);
    for (auto& open : book.TakePendingOpens())
        EXPECT_EQ(Settle(*open.Run), IOpenRun::State::Opened);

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
    const auto run = StartDefaultApp(tree.Path("x.xlsx"));
    ::close(fd);
    EXPECT_EQ(Settle(*run), IOpenRun::State::Opened);
    std::set<std::string> fds;
    std::istringstream in(tree.Read("fds"));
    for (std::string n; in >> n;) fds.insert(n);
    EXPECT_EQ(fds.count(std::to_string(fd)), 0u);
    EXPECT_EQ(fds.count("0") + fds.count("1") + fds.count("2"), 3u);
}

// The opener's own answer, however long it takes: xdg-open's exit statuses, an
// opener killed, and one that runs the application itself and ends with it.
TEST_F(DefaultApp, TheOpenersAnswerIsHeardWhenItComes) {
    const struct {
        const char* body;
        IOpenRun::State state;
    } cases[] = {
        {"exit 0", IOpenRun::State::Opened},
        {"exit 3", IOpenRun::State::Failed},  // xdg-open: no method available
        {"exit 4", IOpenRun::State::Failed},  // xdg-open: the action failed
        {"kill -9 $$", IOpenRun::State::Failed},
        {"sleep 0.3; exit 4", IOpenRun::State::Failed},
        {"sleep 0.3", IOpenRun::State::Opened},
    };
    for (const auto& c : cases) {
        FakeOpener(c.body);
        const auto run = StartDefaultApp(tree.Path("x.xlsx"));
        EXPECT_EQ(Settle(*run), c.state) << c.body;
        EXPECT_EQ(run->Poll(), c.state) << c.body;  // and it stays
    }
}

// The export returns while the opener still runs; the failure that comes later is
// reported then, with the path of the file that stays.
TEST_F(DefaultApp, AnOpenerThatFailsLaterIsReportedThenAndTheFileStays) {
    // It cannot end before the test lets it, so the export surely returns first.
    FakeOpener(
        "d=$(dirname \"$0\"); : > \"$d/started\"; "
        "while [ ! -e \"$d/go\" ] && [ -d \"$d\" ]; do sleep 0.02; done; exit 4");
    tree.Dir("out");
    test::RecordingHost host;
    XlsxWorkbook book({}, tree.Path("out"));
    ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book, host);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_EQ(book.WrittenFiles().size(), 1u);
    const NString file = book.WrittenFiles()[0];
    PendingOpenWatch watch;
    for (auto& open : book.TakePendingOpens()) watch.Add(std::move(open));
    ASSERT_FALSE(watch.Empty());

    for (int i = 0; i < 60000 && !tree.Exists("bin/started"); ++i) ::usleep(1000);
    ASSERT_TRUE(tree.Exists("bin/started"));
    EXPECT_TRUE(watch.Poll(host));  // still waiting for the test
    EXPECT_TRUE(host.messages.empty());

    tree.File("bin/go", "", T0);
    for (int i = 0; i < 60000 && watch.Poll(host); ++i) ::usleep(1000);
    EXPECT_TRUE(watch.Empty());
    EXPECT_EQ(host.messages, std::vector<std::string>{kFail + "\n" + file});
    EXPECT_EQ(FilesIn(tree.Path("out")), std::vector<NString>{file});
    EXPECT_EQ(ReadBack(file).maxRow, 2);
}

// An opener dropped while it runs (the window closed) is neither stopped nor left a
// zombie: it ends on its own and is reaped.
TEST_F(DefaultApp, AnOpenerDroppedWhileRunningEndsOnItsOwn) {
    FakeOpener(
        "d=$(dirname \"$0\"); echo $$ > \"$d/pid\"; "
        "while [ ! -e \"$d/go\" ] && [ -d \"$d\" ]; do sleep 0.02; done; : > \"$d/done\"");
    StartDefaultApp(tree.Path("x.xlsx")).reset();
    // The shell makes the file before it writes the number and its line end into it.
    auto written = [&] {
        return tree.Exists("bin/pid") && tree.Read("bin/pid").find('\n') != std::string::npos;
    };
    for (int i = 0; i < 60000 && !written(); ++i) ::usleep(1000);
    ASSERT_TRUE(written());
    const pid_t pid = std::stoi(tree.Read("bin/pid"));
    EXPECT_EQ(::kill(pid, 0), 0);  // not stopped
    tree.File("bin/go", "", T0);
    for (int i = 0; i < 60000 && !tree.Exists("bin/done"); ++i) ::usleep(1000);
    EXPECT_TRUE(tree.Exists("bin/done"));
    // Reaped in the background: the process goes away altogether.
    int i = 0;
    while (i < 60000 && ::kill(pid, 0) == 0) {
        ::usleep(1000);
        ++i;
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

// Without a folder given, exports go to the cache folder the environment names, made
// the user's only, where old exports of ours are cleared away first.
TEST_F(DefaultApp, ExportsGoToTheCacheFolderWhereOldOnesAreRemoved) {
    FakeOpener("exit 0");
    test::RecordingHost host;
    std::vector<NString> written;
    {
        const test::EnvVars cache("XDG_CACHE_HOME", tree.Path("cache"));
        for (int i = 0; i < 2; ++i) {
            if (i == 1) {
                // The folder is there now, made by the first export.
                tree.File("cache/Kestrune/Kestrune-20200101-000000.xlsx", "old", T0);
                tree.File("cache/Kestrune/notes.xlsx", "mine", T0);
            }
            XlsxWorkbook book;
            ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book,
                       host);
            for (auto& open : book.TakePendingOpens()) Settle(*open.Run);
            written.insert(written.end(), book.WrittenFiles().begin(), book.WrittenFiles().end());
        }
    }

    EXPECT_TRUE(host.messages.empty());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_NE(written[0], written[1]);  // two in the same second keep apart
    for (const NString& f : written) {
        EXPECT_EQ(fs::path(f).parent_path(), fs::path(tree.Path("cache/Kestrune")));
        EXPECT_TRUE(IsExportFileName(fs::path(f).filename().native())) << f;
        struct stat st {};
        ASSERT_EQ(::stat(f.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(ReadBack(f).maxRow, 2);
    }
    struct stat st {};
    ASSERT_EQ(::stat(tree.Path("cache/Kestrune").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(tree.Exists("cache/Kestrune/Kestrune-20200101-000000.xlsx"));
    EXPECT_EQ(tree.Read("cache/Kestrune/notes.xlsx"), "mine");
}

// Another user plants a link at the reserved name while the file is being written:
// the grid is read as the rows go out, so a grid that plants it when its last row is
// read does so between the reservation and the moment the file is put in place.
TEST_F(XlsxFile, ALinkPlantedAtTheReservedNameIsReplacedNotWrittenThrough) {
    test::TempTree elsewhere;
    elsewhere.File("victim", "the user's own file", T0);
    const ResultGrid plain = test::SearchGrid(std::make_shared<EntryList>());
    NString reserved;
    const test::MadeGrid grid(4, 2, [&](int c, int r) {
        if (r == 1 && c == 3 && reserved.empty()) {
            for (const NString& f : FilesIn(out.Root())) {
                if (IsExportFileName(fs::path(f).filename().native())) reserved = f;
            }
            EXPECT_FALSE(reserved.empty());
            EXPECT_EQ(::unlink(reserved.c_str()), 0);
            EXPECT_EQ(::symlink(elsewhere.Path("victim").c_str(), reserved.c_str()), 0);
        }
        return plain.Cells(c, r);
    });
    XlsxWorkbook book(opener.Fn(), out.Root());
    ExportGrid(grid, test::TextColumns(), book, host);
    EXPECT_TRUE(host.messages.empty());
    ASSERT_FALSE(reserved.empty());
    EXPECT_EQ(elsewhere.Read("victim"), "the user's own file");
    ASSERT_EQ(book.WrittenFiles(), std::vector<NString>{reserved});
    struct stat st {};
    ASSERT_EQ(::lstat(reserved.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadBack(reserved).cells.at("A1").value, Json("区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名"));
    EXPECT_EQ(FilesIn(out.Root()), std::vector<NString>{reserved});  // no temporary file left
}

TEST_F(XlsxFile, AnExportFolderOthersCanWriteIsMadeTheUsersOrRefused) {
    const std::int64_t old = std::time(nullptr) - 30 * 86400;
    // The user's own folder, open to all: taken back, and its old exports cleared.
    {
        test::TempTree t;
        t.File("exports/Kestrune-20200101-000000.xlsx", "old", old);
        ASSERT_EQ(::chmod(t.Path("exports").c_str(), 0777), 0);
        test::RecordingHost h;
        XlsxWorkbook book(opener.Fn(), t.Path("exports"));
        ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book, h);
        EXPECT_TRUE(h.messages.empty());
        struct stat st {};
        ASSERT_EQ(::stat(t.Path("exports").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_FALSE(t.Exists("exports/Kestrune-20200101-000000.xlsx"));
        EXPECT_EQ(FilesIn(t.Path("exports")).size(), 1u);
    }
    // Someone else's folder open to all, where that user could plant links: refused
    // with the export's message, nothing written into it and nothing removed.
    if (::geteuid() == 0) {
        test::TempTree t;
        t.File("exports/Kestrune-20200101-000000.xlsx", "old", old);
        ASSERT_EQ(::chown(t.Path("exports").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(t.Path("exports").c_str(), 0777), 0);
        test::RecordingHost h;
        KeptOpener o;
        {
            XlsxWorkbook book(o.Fn(), t.Path("exports"));
            ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book,
                       h);
        }
        EXPECT_EQ(h.messages, std::vector<std::string>{kFail});
        EXPECT_TRUE(o.opened->empty());
        EXPECT_EQ(FilesIn(t.Path("exports")),
                  std::vector<NString>{t.Path("exports/Kestrune-20200101-000000.xlsx")});
        struct stat st {};
        ASSERT_EQ(::stat(t.Path("exports").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        EXPECT_EQ(st.st_uid, 65534u);
    }
    // An export folder that is a link: refused, and the clean-up never reaches the
    // user's own old file of our name form where the link leads.
    {
        test::TempTree t;
        t.File("elsewhere/Kestrune-20200101-000000.xlsx", "mine", old);
        ASSERT_EQ(::chmod(t.Path("elsewhere").c_str(), 0700), 0);
        fs::create_directory_symlink(t.Path("elsewhere"), t.Path("exports"));
        test::RecordingHost h;
        {
            XlsxWorkbook book(opener.Fn(), t.Path("exports"));
            ExportGrid(test::SearchGrid(std::make_shared<EntryList>()), test::TextColumns(), book,
                       h);
        }
        EXPECT_EQ(h.messages, std::vector<std::string>{kFail});
        EXPECT_EQ(t.Read("elsewhere/Kestrune-20200101-000000.xlsx"), "mine");
        EXPECT_EQ(FilesIn(t.Path("elsewhere")).size(), 1u);
    }
}

#endif  // !_WIN32

}  // namespace
}  // namespace kes
