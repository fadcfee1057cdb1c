// The export's conversation with the spreadsheet program, operation by operation, on
// a workbook that records it: order, ranges, widths, value blocks and the failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "ExcelTestSupport.h"

namespace kes {
namespace {

using test::RecordingHost;
using test::RecordingWorkbook;
using test::TableGrid;

// Both stamps are seconds that FromLocal takes as local time already, so the texts below hold in
// whatever zone the test runs. 100 seconds apart, 22:13:20 becomes 22:15:00.
constexpr std::int64_t kT1 = 1700000000;  // 2023.11.14 22:13:20 local
constexpr std::int64_t kT2 = 1700000100;  // 2023.11.14 22:15:00 local
// Each stamp text is 19 characters long, which is where the expected "ColumnWidth 19" comes from.
const std::string kS1 = "2023.11.14 22:13:20";
const std::string kS2 = "2023.11.14 22:15:00";

// The log lines an export starts with, before it touches a range. There are five, so the first
// range is log[5], an index the wide grid test relies on.
const std::vector<std::string> kOpening = {"Connect", "Visible true", "Workbooks.Add",
                                           "ActiveWorkbook", "ActiveSheet"};

// Gives a path the separator the grid shows on this platform, so the expected texts hold where
// kSep is not a slash.
std::string Shown(const std::string& slashed) {
    std::string out = slashed;
    std::replace(out.begin(), out.end(), '/', static_cast<char>(kSep));
    return out;
}

// Takes its first list by value and extends that copy, so kOpening stays as it is for the other
// tests.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One export with its own workbook and host. Both only gather what happens to them, so each case
// needs a new Export to start with an empty log and no messages.
struct Export {
    RecordingWorkbook book;
    RecordingHost host;
    void Run(const IStringGrid& grid, const ColumnTypes& types = test::TextColumns()) {
        ExportGrid(grid, types, book, host);
    }
};

TEST(ExportSequence, TwoListedFilesAsTheSearchLeavesThem) {
    auto entries = std::make_shared<EntryList>();
    test::AddEntry(*entries, EntryMark::New, "a.txt", FileStamp::FromLocal(kT1), FileStamp());
    test::AddEntry(*entries, EntryMark::Newer, "sub/b.txt", FileStamp::FromLocal(kT2),
                   FileStamp::FromLocal(kT1));
    const ResultGrid grid = test::SearchGrid(entries);
    ASSERT_EQ(grid.RowCount(), 4);

    Export e;
    e.Run(grid);

    EXPECT_TRUE(e.host.messages.empty());
    // The log separates cells of one row by commas and rows by semicolons. The header goes out as
    // one row, the data as one block per column. Grid column 0, the row number, is left out, so
    // grid column 1 lands in A. The blocks end in "" because the grid's last row is empty. Column
    // A gets 7 although its header has 14 characters: the header counts only where the first data
    // cell is empty, as in C.
    const std::vector<std::string> expected =
        Concat(kOpening, {
                             "Range A1:C4",
                             "Font.Name ＭＳ ゴシック",
                             "Range A1:A4",
                             "ColumnWidth 7",  // "◎ a.txt"
                             "Range B1:B4",
                             "ColumnWidth 19",  // a stamp
                             "Range C1:C4",
                             "ColumnWidth 9",  // no destination stamp: the header " To File "
                             "Range A1:C1",
                             "Value \"区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名\",\"From File\",\" To File \"",
                             "Range A2:A4",
                             "Value \"◎ a.txt\";\"○ " + Shown("sub/b.txt") + "\";\"\"",
                             "Range B2:B4",
                             "Value \"" + kS1 + "\";\"" + kS2 + "\";\"\"",
                             "Range C2:C4",
                             "Value \"\";\"" + kS1 + "\";\"\"",
                             "Disconnect",
                         });
    EXPECT_EQ(e.book.log, expected);
}

// The second entry would need 39 characters in A (mark, blank and 37 of name) and has no
// destination stamp, which would give 9 in C. Widths of 7 and 19 show that it has no say.
TEST(ExportSequence, WidthsComeFromTheFirstDataRowOnly) {
    auto entries = std::make_shared<EntryList>();
    test::AddEntry(*entries, EntryMark::Newer, "b.txt", FileStamp::FromLocal(kT2),
                   FileStamp::FromLocal(kT1));
    test::AddEntry(*entries, EntryMark::New, "a much longer name than the first.txt",
                   FileStamp::FromLocal(kT1), FileStamp());
    Export e;
    e.Run(test::SearchGrid(entries));

    std::vector<std::string> widths;
    for (const auto& line : e.book.log) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (line.rfind("ColumnWidth", 0) == 0) widths.push_back(line);
    }
    EXPECT_EQ(widths,
              (std::vector<std::string>{"ColumnWidth 7", "ColumnWidth 19", "ColumnWidth 19"}));
}

// With nothing listed the grid still has its header and one empty row. Every first data cell is
// empty, so all widths fall back to the header texts: 14, 9 and 9 characters. Each data block
// shrinks to the single cell in row 2.
TEST(ExportSequence, GridWithoutListedFiles) {
    const ResultGrid grid = test::SearchGrid(std::make_shared<EntryList>());
    ASSERT_EQ(grid.RowCount(), 2);
    Export e;
    e.Run(grid);

    EXPECT_TRUE(e.host.messages.empty());
    const std::vector<std::string> expected =
        Concat(kOpening, {
                             "Range A1:C2",
                             "Font.Name ＭＳ ゴシック",
                             "Range A1:A2",
                             "ColumnWidth 14",
                             "Range B1:B2",
                             "ColumnWidth 9",
                             "Range C1:C2",
                             "ColumnWidth 9",
                             "Range A1:C1",
                             "Value \"区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名\",\"From File\",\" To File \"",
                             "Range A2:A2",
                             "Value \"\"",
                             "Range B2:B2",
                             "Value \"\"",
                             "Range C2:C2",
                             "Value \"\"",
                             "Disconnect",
                         });
    EXPECT_EQ(e.book.log, expected);
}

TEST(ExportSequence, AFirstEntryWiderThanAnySheetColumnGetsTheWidestColumn) {
    // Entry lengths are the mark and blank (2) and the name.
    const struct {
        int nameLength;
        // The name length plus 2, capped at 255: 252 gives 254, 253 just reaches 255, and 254
        // would need 256 but stays at 255.
        int width;
    } cases[] = {{252, 254}, {253, 255}, {254, 255}, {298, 255}, {5000, 255}};
    for (const auto& c : cases) {
        auto entries = std::make_shared<EntryList>();
        test::AddEntry(*entries, EntryMark::New,
                       std::string(static_cast<std::size_t>(c.nameLength), 'x'),
                       FileStamp::FromLocal(kT1), FileStamp());
        Export e;
        e.Run(test::SearchGrid(entries));

        EXPECT_TRUE(e.host.messages.empty()) << c.nameLength;
        // Header, entry and empty last row make three rows, so A1:A3 is column A's whole range,
        // and the line right after it sets its width.
        const auto at = std::find(e.book.log.begin(), e.book.log.end(), "Range A1:A3");
        ASSERT_NE(at, e.book.log.end());
        ASSERT_NE(at + 1, e.book.log.end());
        EXPECT_EQ(*(at + 1), "ColumnWidth " + std::to_string(c.width)) << c.nameLength;
        // The whole entry still goes into its cell, and the export ends as usual.
        EXPECT_NE(
            std::find(e.book.log.begin(), e.book.log.end(),
                      "Value \"◎ " + std::string(static_cast<std::size_t>(c.nameLength), 'x') +
                          "\";\"\""),
            e.book.log.end())
            << c.nameLength;
        EXPECT_EQ(e.book.log.back(), "Disconnect") << c.nameLength;
    }
}

// The grid has columns 0 to 299. Column 0 is skipped, 1 to 256 become A to IV, and 257 to 299 must
// leave no trace in the log. Each cell holds its own "column/row", so a shifted column would show
// in the values.
TEST(ExportSequence, OnlyGridColumnsOneTo256OfAWideGrid) {
    const test::MadeGrid grid(
        300, 3, [](int c, int r) { return std::to_string(c) + "/" + std::to_string(r); });
    ColumnTypes types;
    types.fill('L');
    Export e;
    e.Run(grid, types);

    EXPECT_TRUE(e.host.messages.empty());
    const auto& log = e.book.log;
    // Guards the fixed index 5 below and the ones counted back from the end.
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[5], "Range A1:IV3");

    std::string header = "Value ";
    // Builds "1/0","2/0" and so on up to "256/0"; the comma goes before every cell but the first.
    for (int c = 1; c <= 256; ++c) header += (c > 1 ? ",\"" : "\"") + std::to_string(c) + "/0\"";
    const auto at = std::find(log.begin(), log.end(), "Range A1:IV1");
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at + 1), header);

    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.rfind("ColumnWidth", 0) == 0; }),
              256);
    // The last exported column, then nothing beyond it.
    EXPECT_EQ(log[log.size() - 3], "Range IV2:IV3");
    // Columns go out one after another, so the log ends with the range and values of column 256
    // and the disconnect.
    EXPECT_EQ(log[log.size() - 2], "Value \"256/1\";\"256/2\"");
    EXPECT_EQ(log.back(), "Disconnect");
    // IW is the sheet's column 257, the first one past the limit.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("IW") != std::string::npos; }),
              0);
}

TEST(ExportSequence, TypedColumnsConvertTheirDataCells) {
    // Columns: 1 'F', 2 'I', 3 'L', 4 code 0, 5 'X'; row 0 is the header.
    const TableGrid grid(6, {
                                {"#", "Amount", "Count", "Text", "Zero", "Other"},
                                {"1", "1.23456", "42", " kept ", "a", "b"},
                                {"2", "12.5", "  ", "", "", ""},
                                {"3", "-0.00015", "-7", "x", " ", "1"},
                                {"4", "", "", "", "", ""},
                            });
    // The braces set every code to 0. Column 4 is left that way on purpose, to test a code that
    // stands for no type.
    ColumnTypes types{};
    types[1] = 'F';
    types[2] = 'I';
    types[3] = 'L';
    types[5] = 'X';
    Export e;
    e.Run(grid, types);

    EXPECT_TRUE(e.host.messages.empty());
    // Gives the line logged right after the range was chosen. A range that is absent or ends the
    // log gives an empty string, so the comparison fails instead of reading past the end.
    auto valueAfter = [&](const std::string& range) {
        const auto at = std::find(e.book.log.begin(), e.book.log.end(), "Range " + range);
        return at == e.book.log.end() || at + 1 == e.book.log.end() ? std::string() : *(at + 1);
    };
    EXPECT_EQ(valueAfter("A1:E1"), "Value \"Amount\",\"Count\",\"Text\",\"Zero\",\"Other\"");
    // An 'F' cell is handed over as a whole number of ten-thousandths: 1.23456 is 12345.6 and
    // rounds to 12346, 12.5 is 125000, and -0.00015 is -1.5 and rounds to -2. The empty cell
    // counts as 0.
    EXPECT_EQ(valueAfter("A2:A5"), "Value c:12346;c:125000;c:-2;c:0");
    // For 'I', a cell of blanks only and an empty one both give 0.
    EXPECT_EQ(valueAfter("B2:B5"), "Value i:42;i:0;i:-7;i:0");
    EXPECT_EQ(valueAfter("C2:C5"), "Value \" kept \";\"\";\"x\";\"\"");
    EXPECT_EQ(valueAfter("D2:D5"), "Value \"????\";\"????\";\"????\";\"????\"");
    EXPECT_EQ(valueAfter("E2:E5"), "Value \"????\";\"????\";\"????\";\"????\"");
    EXPECT_EQ(e.book.log.back(), "Disconnect");
}

// A column type and a cell text that it must refuse.
struct BadCellCase {
    char type;
    const char* cell;
};

// Among the refused integers, 2147483648 is one more than a signed 32-bit number holds, and "42 x"
// starts well but has text after the number.
TEST(ExportSequence, ACellThatDoesNotConvertEndsTheExportWithTheMessage) {
    const BadCellCase cases[] = {
        {'F', "abc"}, {'F', "1,5"}, {'F', "1e99"}, {'I', "4.5"}, {'I', "2147483648"}, {'I', "42 x"},
    };
    for (const auto& c : cases) {
        // Column 1 converts; the bad cell is in column 2.
        const TableGrid grid(3, {{"#", "Good", "Bad"}, {"1", "7", c.cell}, {"2", "", ""}});
        ColumnTypes types{};
        types[1] = 'I';
        types[2] = c.type;
        Export e;
        e.Run(grid, types);

        EXPECT_EQ(e.host.messages,
                  (std::vector<std::string>{"Ｅｘｃｅｌ変換処理に失敗しました！！"}))
            << c.type << " \"" << c.cell << '"';
        // back() needs a log with at least one line. That the last line is column A's values, with
        // no "Range B2:B3" after it, shows that a column is converted whole before its range is
        // chosen.
        ASSERT_FALSE(e.book.log.empty());
        // Column A went out; column B never reached the sheet, nor did the disconnect.
        EXPECT_EQ(e.book.log.back(), "Value i:7;i:0") << c.type << " \"" << c.cell << '"';
    }
}

// An opener whose answer the test gives when it likes.
class ScriptedRun final : public IOpenRun {
  public:
    explicit ScriptedRun(std::shared_ptr<IOpenRun::State> state) : state_(std::move(state)) {}
    State Poll() override { return *state_; }

  private:
    // Shared with the test, which keeps its own pointer and can change the answer after the run
    // itself has moved into the watch.
    std::shared_ptr<IOpenRun::State> state_;
};

TEST(PendingOpenWatch, LateFailuresAreShownOnceWithTheirPathAndOpenedFilesQuietly) {
    using S = IOpenRun::State;
    const NString paths[] = {KES_N("/c/Kestrune-20240102-030405.xlsx"),
                             KES_N("/c/Kestrune-20240102-030405-2.xlsx"),
                             KES_N("/c/Kestrune-20240102-030406.xlsx")};
    std::shared_ptr<S> states[3];
    PendingOpenWatch watch;
    EXPECT_TRUE(watch.Empty());
    for (int i = 0; i < 3; ++i) {
        states[i] = std::make_shared<S>(S::Running);
        watch.Add({paths[i], std::make_unique<ScriptedRun>(states[i])});
    }
    watch.Add({KES_N("/c/none.xlsx"), nullptr});  // no opener: nothing to wait for
    RecordingHost host;

    // True means that at least one opener has not answered yet.
    EXPECT_TRUE(watch.Poll(host));
    EXPECT_TRUE(host.messages.empty());

    *states[1] = S::Failed;
    *states[2] = S::Opened;
    // The failed and the opened run both leave the watch here; only the first one, still running,
    // keeps the result true.
    EXPECT_TRUE(watch.Poll(host));
    EXPECT_EQ(host.messages, std::vector<std::string>{"Ｅｘｃｅｌ変換処理に失敗しました！！\n" +
                                                      DisplayText(paths[1])});

    *states[0] = S::Failed;
    EXPECT_FALSE(watch.Poll(host));
    EXPECT_TRUE(watch.Empty());
    EXPECT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages.back(),
              "Ｅｘｃｅｌ変換処理に失敗しました！！\n" + DisplayText(paths[0]));
    EXPECT_FALSE(watch.Poll(host));  // each answer is heard once
    // The states still say Failed, so a run that had stayed in the watch would have added a third
    // message.
    EXPECT_EQ(host.messages.size(), 2u);
}

// A message box lets events through: a poll from inside it must not repeat a message.
TEST(PendingOpenWatch, APollFromInsideTheMessageFindsEachAnswerTaken) {
    using S = IOpenRun::State;
    // Stands for a message box during which the window's own polling goes on: it polls the same
    // watch while the outer Poll is still in progress.
    struct ReenteringHost final : IExportHost {
        PendingOpenWatch* watch = nullptr;
        std::vector<std::string> messages;
        void ShowMessage(const std::string& text) override {
            messages.push_back(text);
            // Only the first message polls again, which keeps the nesting to one level.
            if (messages.size() == 1) watch->Poll(*this);
        }
    };
    PendingOpenWatch watch;
    // Both runs have failed before the first poll, so b's answer is already there when a's message
    // calls back into the watch.
    watch.Add({KES_N("a.xlsx"), std::make_unique<ScriptedRun>(std::make_shared<S>(S::Failed))});
    watch.Add({KES_N("b.xlsx"), std::make_unique<ScriptedRun>(std::make_shared<S>(S::Failed))});
    ReenteringHost host;
    // Must be set before the poll, since the first message uses the pointer.
    host.watch = &watch;
    EXPECT_FALSE(watch.Poll(host));
    // Exactly two messages in the order the runs were added: whichever of the two polls reports b,
    // the other must not.
    EXPECT_EQ(host.messages,
              (std::vector<std::string>{"Ｅｘｃｅｌ変換処理に失敗しました！！\na.xlsx",
                                        "Ｅｘｃｅｌ変換処理に失敗しました！！\nb.xlsx"}));
}

}  // namespace
}  // namespace kes
