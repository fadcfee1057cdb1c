/*
 * Serves grid texts from two layers: texts held in cells_ win, and rows 1 to viewRows_ otherwise
 * come from a shared entry list, formatted on each read. Appending entries in list order only
 * lengthens the view, while writing into a viewed row first turns it and the viewed rows after it
 * into held texts.
 */
#include "ResultGrid.h"

#include <cstdio>

namespace kes {

std::string FormatRowNumber(int n) {
    char buf[16];
    int len = std::snprintf(buf, sizeof buf, "%4d", n);
    return std::string(buf, static_cast<size_t>(len));
}

ResultGrid::ResultGrid() = default;

std::string ResultGrid::Cells(int col, int row) const {
    if (col < 0 || col >= kCols || row < 0 || row >= rowCount_) return {};
    if (auto it = cells_.find({row, col}); it != cells_.end()) return it->second;
    if (row >= 1 && row <= viewRows_) {
        const auto i = static_cast<std::size_t>(row - 1);
        switch (col) {
            case 0:
                return FormatRowNumber(row);
            case 1:
                return rows_->Text(i);
            case 2:
                return rows_->SrcStamp(i).Text();
            default:
                return rows_->DstStamp(i).Text();
        }
    }
    return {};
}

void ResultGrid::SetRowCount(int n) {
    if (n < 1) n = 1;
    if (n < rowCount_) {
        // Keys sort by row before column, so this drops every held cell from row n on.
        cells_.erase(cells_.lower_bound({n, 0}), cells_.end());
        if (viewRows_ > n - 1) viewRows_ = n - 1;
        if (viewRows_ == 0) rows_.reset();
    }
    rowCount_ = n;
}

void ResultGrid::SetCell(int col, int row, std::string text) {
    if (col < 0 || col >= kCols || row < 0 || row >= rowCount_) return;
    if (row >= 1 && row <= viewRows_) {
        // The row leaves the view: keep its other cells as they read now.
        for (int r = row; r <= viewRows_; ++r)
            for (int c = 0; c < kCols; ++c)
                if (!cells_.count({r, c})) cells_[{r, c}] = Cells(c, r);
        viewRows_ = row - 1;
        if (viewRows_ == 0) rows_.reset();
    }
    // An empty cell is simply not held, so a cleared grid can view a list again.
    if (text.empty())
        cells_.erase({row, col});
    else
        cells_[{row, col}] = std::move(text);
}

void ResultGrid::AppendListedRow(const std::shared_ptr<const EntryList>& list, std::size_t index) {
    const int r = rowCount_ - 1;
    // Row r reads entry r - 1, so the view grows only without a gap, from one list, with nothing
    // held from row r on. On a fresh grid r is 1, index must be 0, and the row count becomes 3.
    const bool contiguous = viewRows_ == r - 1 && index == static_cast<std::size_t>(r - 1) &&
                            (viewRows_ == 0 || rows_ == list) &&
                            cells_.lower_bound({r, 0}) == cells_.end();
    if (contiguous) {
        rows_ = list;
        viewRows_ = r;
    } else {
        cells_[{r, 0}] = FormatRowNumber(r);
        cells_[{r, 1}] = list->Text(index);
        cells_[{r, 2}] = list->SrcStamp(index).Text();
        cells_[{r, 3}] = list->DstStamp(index).Text();
    }
    rowCount_ = r + 2;
}

void ClearGrid(ResultGrid& grid) {
    // Row 1 may still be viewed after this; the first SetCell below ends the view, and the empty
    // texts then erase its held cells.
    grid.SetRowCount(2);
    for (int c = 0; c < grid.ColCount(); ++c) grid.SetCell(c, 1, std::string());
}

}  // namespace kes
