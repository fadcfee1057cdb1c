#include "SpreadsheetExport.h"

#include <algorithm>

#include "NativeString.h"
#include "Utf8.h"

namespace kes {

const char* const kExportFailedMessage = "Ｅｘｃｅｌ変換処理に失敗しました！！";
const char* const kSheetFontName = "ＭＳ ゴシック";

std::string OpenFailedMessage(const NString& path) {
    return std::string(kExportFailedMessage) + "\n" + DisplayText(path);
}

void PendingOpenWatch::Add(PendingOpen open) {
    if (open.Run) opens_.push_back(std::move(open));
}

bool PendingOpenWatch::Poll(IExportHost& host) {
    // Settle the list before any message: a message box lets events through, and a
    // poll from inside it must find every answer taken only once.
    std::vector<NString> failed;
    for (auto it = opens_.begin(); it != opens_.end();) {
        const IOpenRun::State state = it->Run->Poll();
        if (state == IOpenRun::State::Running) {
            ++it;
            continue;
        }
        if (state == IOpenRun::State::Failed) failed.push_back(it->Path);
        it = opens_.erase(it);
    }
    for (const NString& path : failed) host.ShowMessage(OpenFailedMessage(path));
    return !opens_.empty();
}

std::u16string CellName(std::int32_t col, std::int32_t row) {
    std::u16string name;
    // Codes are taken as 16-bit units, so numbers outside the letters wrap like them.
    if (col <= 26) {
        name.push_back(static_cast<char16_t>(64 + col));
    } else {
        const std::int32_t q = (col - 1) / 26;
        const std::int32_t r = (col - 1) % 26;
        name.push_back(static_cast<char16_t>(64 + q));
        name.push_back(static_cast<char16_t>(65 + r));
    }
    for (char ch : std::to_string(row)) name.push_back(static_cast<char16_t>(ch));
    return name;
}

int ExportedColumnCount(const IStringGrid& grid) {
    return std::min(grid.ColCount() - 1, kExportMaxColumns);
}

void RequireExportableGrid(const IStringGrid& grid) {
    // A grid always has its header and its empty trailing row; anything less is no
    // result to show, and a sheet has no column 0 to put it in.
    if (ExportedColumnCount(grid) < 1) throw WorkbookError("no column to export");
    if (grid.RowCount() < 2) throw WorkbookError("no row under the header");
    if (grid.RowCount() > kSheetMaxRows) throw WorkbookError("more rows than a sheet holds");
}

int ExportColumnWidth(const IStringGrid& grid, int col) {
    std::string text = grid.Cells(col, 1);
    if (text.empty()) text = grid.Cells(col, 0);
    // A longer first entry than a sheet's widest column only gets that column.
    return std::min(Utf16Length(text), kSheetMaxColumnWidth);
}

CellValue ExportCellValue(const IStringGrid& grid, const ColumnTypes& colType, int col, int row,
                          char decimalPoint) {
    std::string text = grid.Cells(col, row);
    if (row == 0) return text;
    switch (colType[static_cast<std::size_t>(col)]) {
        case 'F': {
            if (IsBlank(text)) return CurrencyAmount{0};
            const auto units = ToCurrencyUnits(text, decimalPoint);
            if (!units) throw WorkbookError("not a number: " + text);
            return CurrencyAmount{*units};
        }
        case 'I': {
            if (IsBlank(text)) return std::int32_t{0};
            const auto value = ToInt32(text);
            if (!value) throw WorkbookError("not an integer: " + text);
            return *value;
        }
        case 'L':
            return text;
        default:
            return std::string("????");
    }
}

}  // namespace kes
