// The spreadsheet export of a string grid: which grid columns become sheet columns,
// their widths, each cell's value by its column's type, and the failure messages.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CellValue.h"
#include "NativeString.h"
#include "ResultGrid.h"
#include "ShellOpen.h"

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

// Limits of a worksheet as spreadsheet programs read it. The widest column is in
// characters: a wider first entry of the export gets this.
inline constexpr int kSheetMaxRows = 1'048'576;
inline constexpr int kSheetMaxColumnWidth = 255;

// The export could not make its workbook.
class WorkbookError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The workbook is complete in its file, but no application opened it: the file stays
// for the user to open by hand.
class WorkbookOpenError : public WorkbookError {
  public:
    WorkbookOpenError(const std::string& what, NString path)
        : WorkbookError(what), path_(std::move(path)) {}
    const NString& Path() const { return path_; }

  private:
    NString path_;
};

// What the export needs of a window: one plain message.
class IExportHost {
  public:
    virtual ~IExportHost() = default;
    // A modal message with an OK button (UTF-8 text; lines end in a bare LF).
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

// The grid columns that are exported: 1 to this number. Grid column c becomes sheet
// column c and grid row r sheet row r + 1.
int ExportedColumnCount(const IStringGrid& grid);

// Throws WorkbookError for a grid that makes no sheet: fewer than one exported column,
// no data row under the header, or more rows than a sheet holds.
void RequireExportableGrid(const IStringGrid& grid);

// The width of the sheet column of grid column `col`, in characters: the UTF-16 length
// of its first data row, or of its header where that cell is empty, at most
// kSheetMaxColumnWidth. The first data row stands for its column, so no column is
// searched for its widest cell. 0 is a hidden column.
int ExportColumnWidth(const IStringGrid& grid, int col);

// The value of grid cell (col, row) in the sheet: the header row as texts; a data cell
// as its column's type letter says, a blank 'F' or 'I' cell as 0. Throws WorkbookError
// for an 'F' or 'I' cell that does not convert.
CellValue ExportCellValue(const IStringGrid& grid, const ColumnTypes& colType, int col, int row,
                          char decimalPoint);

}  // namespace kes
