// What the export puts in the sheet, read back from the written file with openpyxl:
// every cell's value and type, number formats, fonts, column widths, the rows and
// columns of the grid that go and those that do not, and the cells that end it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ExcelTestSupport.h"
#include "TempTree.h"
#include "XlsxWorkbook.h"

namespace kes {
namespace {

#ifndef _WIN32

using test::Json;
using test::Sheet;
using test::TableGrid;

constexpr std::int64_t kT1 = 1700000000;  // 2023.11.14 22:13:20 local
constexpr std::int64_t kT2 = 1700000100;  // 2023.11.14 22:15:00 local
const std::string kS1 = "2023.11.14 22:13:20";
const std::string kS2 = "2023.11.14 22:15:00";
const std::string kFail = "Ｅｘｃｅｌ変換処理に失敗しました！！";
const std::string kFont = "ＭＳ ゴシック";
const std::string kHeader[] = {"区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名", "From File", " To File "};

std::string Shown(const std::string& slashed) {
    std::string out = slashed;
    std::replace(out.begin(), out.end(), '/', static_cast<char>(kSep));
    return out;
}

std::string Name(int col, int row) {
    return test::SheetCellName(col, row);
}

// One export into a folder of its own, its file read back.
class ExportCells : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_STRNE(KES_PYTHON_OPENPYXL, "")
            << "no python3 with openpyxl (scripts/deps.sh installs it)";
    }

    // Exports the grid into a folder of its own; gives the sheet of the one file
    // written (nothing read when there is none).
    Sheet Run(const IStringGrid& grid, const ColumnTypes& types = test::TextColumns()) {
        const NString folder = out.Path("export" + std::to_string(++runs_));
        opened.clear();
        XlsxWorkbook book(
            [this](const NString& path) {
                opened.push_back(path);
                return FinishedOpenRun(true);
            },
            folder);
        ExportGrid(grid, types, book, host);
        files.clear();
        for (const auto& e : std::filesystem::directory_iterator(folder))
            files.push_back(e.path().native());
        if (files.size() != 1) return {};
        const Sheet s = test::ReadSheet(KES_PYTHON_OPENPYXL, files[0]);
        EXPECT_TRUE(s.read) << "the reader failed on " << files[0];
        return s;
    }

    // The column's width as the reader gives it: the characters asked for plus the
    // cell padding a sheet adds, so at least w and below w + 1.
    static void ExpectWidth(const Sheet& s, const std::string& col, int w) {
        ASSERT_TRUE(s.widths.count(col)) << col;
        EXPECT_GE(s.widths.at(col), w) << col;
        EXPECT_LT(s.widths.at(col), w + 1) << col;
    }

    static void ExpectText(const Sheet& s, const std::string& cell, const std::string& text) {
        ASSERT_TRUE(s.cells.count(cell)) << cell;
        EXPECT_EQ(s.cells.at(cell).value, Json(text)) << cell;
        EXPECT_EQ(s.cells.at(cell).type, "s") << cell;
    }

    static void ExpectEmpty(const Sheet& s, const std::string& cell) {
        ASSERT_TRUE(s.cells.count(cell)) << cell;
        EXPECT_EQ(s.cells.at(cell).value, "null") << cell;
    }

    test::TempTree out;
    test::RecordingHost host;
    std::vector<NString> opened;
    std::vector<NString> files;

  private:
    int runs_ = 0;
};

TEST_F(ExportCells, TwoListedFilesAsTheSearchLeavesThem) {
    auto entries = std::make_shared<EntryList>();
    test::AddEntry(*entries, EntryMark::New, "a.txt", FileStamp::FromLocal(kT1), FileStamp());
    test::AddEntry(*entries, EntryMark::Newer, "sub/b.txt", FileStamp::FromLocal(kT2),
                   FileStamp::FromLocal(kT1));
    const ResultGrid grid = test::SearchGrid(entries);
    ASSERT_EQ(grid.RowCount(), 4);

    const Sheet s = Run(grid);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(opened, files);
    EXPECT_EQ(s.sheets, 1);
    EXPECT_EQ(s.title, "Sheet1");
    EXPECT_EQ(s.maxRow, 4);
    EXPECT_EQ(s.maxCol, 3);  // the row number column is not there
    for (int c = 1; c <= 3; ++c) ExpectText(s, Name(c, 1), kHeader[c - 1]);
    ExpectText(s, "A2", "◎ a.txt");
    ExpectText(s, "A3", "○ " + Shown("sub/b.txt"));
    ExpectText(s, "B2", kS1);
    ExpectText(s, "B3", kS2);
    ExpectEmpty(s, "C2");  // no destination file
    ExpectText(s, "C3", kS1);
    for (int c = 1; c <= 3; ++c) ExpectEmpty(s, Name(c, 4));  // the empty last row
    for (int r = 1; r <= 4; ++r) {
        for (int c = 1; c <= 3; ++c) {
            EXPECT_EQ(s.cells.at(Name(c, r)).font, kFont) << Name(c, r);
            EXPECT_EQ(s.cells.at(Name(c, r)).format, "General") << Name(c, r);
        }
    }
    ExpectWidth(s, "A", 7);   // "◎ a.txt"
    ExpectWidth(s, "B", 19);  // a stamp
    ExpectWidth(s, "C", 9);   // no destination stamp: the header " To File "
    EXPECT_TRUE(s.hidden.empty());
}

TEST_F(ExportCells, WidthsComeFromTheFirstDataRowOnly) {
    auto entries = std::make_shared<EntryList>();
    test::AddEntry(*entries, EntryMark::Newer, "b.txt", FileStamp::FromLocal(kT2),
                   FileStamp::FromLocal(kT1));
    test::AddEntry(*entries, EntryMark::New, "a much longer name than the first.txt",
                   FileStamp::FromLocal(kT1), FileStamp());
    const Sheet s = Run(test::SearchGrid(entries));
    EXPECT_TRUE(host.messages.empty());
    ExpectWidth(s, "A", 7);
    ExpectWidth(s, "B", 19);
    ExpectWidth(s, "C", 19);
    ExpectText(s, "A3", "◎ a much longer name than the first.txt");
}

TEST_F(ExportCells, GridWithoutListedFiles) {
    const ResultGrid grid = test::SearchGrid(std::make_shared<EntryList>());
    ASSERT_EQ(grid.RowCount(), 2);
    const Sheet s = Run(grid);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(s.maxRow, 2);
    EXPECT_EQ(s.maxCol, 3);
    for (int c = 1; c <= 3; ++c) {
        ExpectText(s, Name(c, 1), kHeader[c - 1]);
        ExpectEmpty(s, Name(c, 2));
        EXPECT_EQ(s.cells.at(Name(c, 2)).font, kFont);
    }
    ExpectWidth(s, "A", 14);
    ExpectWidth(s, "B", 9);
    ExpectWidth(s, "C", 9);
}

TEST_F(ExportCells, AFirstEntryWiderThanAnySheetColumnGetsTheWidestColumn) {
    // Entry lengths are the mark and blank (2) and the name.
    const struct {
        int nameLength;
        int width;
    } cases[] = {{252, 254}, {253, 255}, {254, 255}, {298, 255}, {5000, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nameLength);
        auto entries = std::make_shared<EntryList>();
        const std::string name(static_cast<std::size_t>(c.nameLength), 'x');
        test::AddEntry(*entries, EntryMark::New, name, FileStamp::FromLocal(kT1), FileStamp());
        const Sheet s = Run(test::SearchGrid(entries));
        EXPECT_TRUE(host.messages.empty());
        ExpectWidth(s, "A", c.width);
        // The whole entry still goes into its cell.
        ExpectText(s, "A2", "◎ " + name);
        EXPECT_EQ(s.maxRow, 3);
    }
}

TEST_F(ExportCells, OnlyGridColumnsOneTo256OfAWideGrid) {
    const test::MadeGrid grid(
        300, 3, [](int c, int r) { return std::to_string(c) + "/" + std::to_string(r); });
    ColumnTypes types;
    types.fill('L');
    const Sheet s = Run(grid, types);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(s.maxRow, 3);
    EXPECT_EQ(s.maxCol, 256);  // IV, and nothing beyond it
    for (int c = 1; c <= 256; ++c) {
        for (int r = 1; r <= 3; ++r)
            ExpectText(s, Name(c, r), std::to_string(c) + "/" + std::to_string(r - 1));
        const std::string letters = Name(c, 1).substr(0, Name(c, 1).size() - 1);
        ExpectWidth(s, letters, static_cast<int>(std::to_string(c).size()) + 2);  // "c/1"
    }
    EXPECT_EQ(s.cells.at("IV3").value, Json("256/2"));
    EXPECT_EQ(s.widths.size(), 256u);
}

TEST_F(ExportCells, TypedColumnsConvertTheirDataCells) {
    // Columns: 1 'F', 2 'I', 3 'L', 4 code 0, 5 'X'; row 0 is the header.
    const TableGrid grid(6, {
                                {"#", "Amount", "Count", "Text", "Zero", "Other"},
                                {"1", "1.23456", "42", " kept ", "a", "b"},
                                {"2", "12.5", "  ", "", "", ""},
                                {"3", "-0.00015", "-7", "x", " ", "1"},
                                {"4", "", "", "", "", ""},
                            });
    ColumnTypes types{};
    types[1] = 'F';
    types[2] = 'I';
    types[3] = 'L';
    types[5] = 'X';
    const Sheet s = Run(grid, types);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(s.maxRow, 5);
    EXPECT_EQ(s.maxCol, 5);

    // The header goes as texts whatever the column's type.
    const char* header[] = {"Amount", "Count", "Text", "Zero", "Other"};
    for (int c = 1; c <= 5; ++c) ExpectText(s, Name(c, 1), header[c - 1]);

    const struct {
        const char* cell;
        const char* value;
        const char* format;
    } numbers[] = {
        {"A2", "1.2346", "#,##0.0000"},   // four decimal places, the half to even
        {"A3", "12.5", "#,##0.0000"},     //
        {"A4", "-0.0002", "#,##0.0000"},  // -1.5 ten-thousandths: to even
        {"A5", "0", "#,##0.0000"},        // blank
        {"B2", "42", "General"},          //
        {"B3", "0", "General"},           // blanks only
        {"B4", "-7", "General"},          //
        {"B5", "0", "General"},           // empty
    };
    for (const auto& n : numbers) {
        const Sheet::Cell& cell = s.cells.at(n.cell);
        EXPECT_EQ(cell.value, n.value) << n.cell;
        EXPECT_EQ(cell.type, "n") << n.cell;
        EXPECT_EQ(cell.format, n.format) << n.cell;
        EXPECT_EQ(cell.font, kFont) << n.cell;
    }
    ExpectText(s, "C2", " kept ");
    ExpectEmpty(s, "C3");  // an empty text stays empty
    ExpectText(s, "C4", "x");
    ExpectEmpty(s, "C5");
    for (int r = 2; r <= 5; ++r) {
        ExpectText(s, Name(4, r), "????");  // type code 0
        ExpectText(s, Name(5, r), "????");  // 'X'
    }
}

struct BadCellCase {
    char type;
    const char* cell;
};

TEST_F(ExportCells, ACellThatDoesNotConvertEndsTheExportWithTheMessage) {
    const BadCellCase cases[] = {
        {'F', "abc"}, {'F', "1,5"}, {'F', "1e99"}, {'I', "4.5"}, {'I', "2147483648"}, {'I', "42 x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(1, c.type) + " \"" + c.cell + '"');
        // Column 1 converts; the bad cell is in column 2.
        const TableGrid grid(3, {{"#", "Good", "Bad"}, {"1", "7", c.cell}, {"2", "", ""}});
        ColumnTypes types{};
        types[1] = 'I';
        types[2] = c.type;
        host.messages.clear();
        const Sheet s = Run(grid, types);
        EXPECT_EQ(host.messages, std::vector<std::string>{kFail});
        EXPECT_TRUE(files.empty());  // no file, not even the part before the bad cell
        EXPECT_TRUE(opened.empty());
        EXPECT_FALSE(s.read);
    }
}

#endif  // !_WIN32

}  // namespace
}  // namespace kes
