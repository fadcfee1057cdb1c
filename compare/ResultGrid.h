// The hidden result grid: a header row, one row per listed file and an empty trailing
// row. Data rows are a view over the entry list, made into cell texts when read.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "EntryList.h"

namespace kes {

// What the export reads of a grid.
class IStringGrid {
  public:
    virtual ~IStringGrid() = default;
    virtual int RowCount() const = 0;
    virtual int ColCount() const = 0;
    virtual std::string Cells(int col, int row) const = 0;
};

// Header texts of the four columns.
inline constexpr std::array<const char*, 4> kGridHeader = {" No.", "区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名", "From File",
                                                           " To File "};

// "%4d"
std::string FormatRowNumber(int n);

class ResultGrid final : public IStringGrid {
  public:
    static constexpr int kCols = 4;
    ResultGrid();

    int RowCount() const override { return rowCount_; }
    int ColCount() const override { return kCols; }
    std::string Cells(int col, int row) const override;

    // Lowering the count drops the rows below it; raising it adds empty rows.
    void SetRowCount(int n);
    // Any cell; the header row is what start-up writes.
    void SetCell(int col, int row, std::string text);

    // Writes the entry of the given index of `list` into the trailing row and adds a
    // new trailing row. The data rows view the list from then on.
    void AppendListedRow(const std::shared_ptr<const EntryList>& list, std::size_t index);

    // Column widths in pixels, set at start-up and read by the export's tests.
    void SetColWidth(int col, int px) { widths_[col] = px; }
    int ColWidth(int col) const { return widths_[col]; }

  private:
    int rowCount_ = 2;
    std::shared_ptr<const EntryList> rows_;  // data rows 1..viewRows_ come from here
    int viewRows_ = 0;
    std::map<std::pair<int, int>, std::string> cells_;  // (row, col) written by SetCell
    std::array<int, kCols> widths_{64, 64, 64, 64};
};

// Empties the grid to its header and one empty row.
void ClearGrid(ResultGrid& grid);

}  // namespace kes
