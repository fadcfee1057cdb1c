// The spreadsheet export of a string grid: cell names, and the export sequence over a
// workbook, so that any spreadsheet writer can stand in for the spreadsheet program.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ResultGrid.h"
#include "ShellOpen.h"
#include "Workbook.h"

namespace kes {

// Column type letters by grid column: 'F' currency, 'I' integer, 'L' text; any other
// character makes every data cell of the column "????".
using ColumnTypes = std::array<char, 257>;

// "Ｅｘｃｅｌ変換処理に失敗しました！！"
extern const char* const kExportFailedMessage;
// "ＭＳ ゴシック"
extern const char* const kSheetFontName;
// Grid columns 1 to this many at most are exported.
inline constexpr int kExportMaxColumns = 256;

// What the export needs of a window: one plain message.
class IExportHost {
  public:
    virtual ~IExportHost() = default;
    // A modal message with an OK button (UTF-8 text).
    virtual void ShowMessage(const std::string& text) = 0;
};

// kExportFailedMessage, then on a line of its own the path of the workbook that was
// written but not opened, so that the user can open it by hand.
std::string OpenFailedMessage(const NString& path);

// The openers of finished exports that were still running when their export ended.
// Whatever they answer later is heard here: a failure shows OpenFailedMessage.
class PendingOpenWatch {
  public:
    void Add(PendingOpen open);
    // Asks every opener once, without waiting. Each one that failed is reported
    // through the host and forgotten, as is each one that opened its file. True
    // while any still runs.
    bool Poll(IExportHost& host);
    bool Empty() const { return opens_.empty(); }

  private:
    std::vector<PendingOpen> opens_;
};

// The spreadsheet name of a cell: column letters (1 is A, 27 is AA) and the row
// number. Arguments are not checked: a column outside 1 to 702 gives a character past
// the letters (0 gives "@", 703 gives "[A"), a row below 1 is written as it is.
std::u16string CellName(std::int32_t col, std::int32_t row);

// The grid columns that are exported: 1 to this number.
int ExportedColumnCount(const IStringGrid& grid);

// Exports the grid into a new workbook of `book`, made visible. Any failure ends the
// export there and shows kExportFailedMessage through the host (OpenFailedMessage when
// the workbook was written but could not be opened); the grid is only read.
void ExportGrid(const IStringGrid& grid, const ColumnTypes& colType, IWorkbook& book,
                IExportHost& host);

// The font of the whole block and the column widths (from the first data row, or the
// header where that cell is empty; at most kSheetMaxColumnWidth), then WriteColumns
// with the same arguments.
void WriteSheet(const IStringGrid& grid, const ColumnTypes& colType, int colOffset, int rowOffset,
                IWorkbook& sheet);

// The header row in one block, then each column's data cells in one block each, as
// its type letter says. Throws WorkbookError for an 'F' or 'I' cell that does not convert.
void WriteColumns(const IStringGrid& grid, const ColumnTypes& colType, int colOffset, int rowOffset,
                  IWorkbook& sheet);

}  // namespace kes
