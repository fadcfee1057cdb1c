#include "SpreadsheetExport.h"

#include <algorithm>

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

namespace {

CellValue DataCell(char type, const std::string& text, char decimalPoint) {
    switch (type) {
        case 'F': {
            if (IsBlankText(text)) return CurrencyAmount{0};
            const auto units = ToCurrencyUnits(text, decimalPoint);
            if (!units) throw WorkbookError("not a number: " + text);
            return CurrencyAmount{*units};
        }
        case 'I': {
            if (IsBlankText(text)) return std::int32_t{0};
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

}  // namespace

void ExportGrid(const IStringGrid& grid, const ColumnTypes& colType, IWorkbook& book,
                IExportHost& host) {
    try {
        book.Connect();
        book.SetVisible(true);
        book.AddWorkbook();
        book.ConnectActiveWorkbook();
        book.ConnectActiveSheet();
        WriteSheet(grid, colType, 0, 0, book);
        book.Disconnect();
    } catch (const WorkbookOpenError& e) {
        // The workbook is complete: the user is told where to find it.
        host.ShowMessage(OpenFailedMessage(e.Path()));
    } catch (...) {
        // Whatever refused, the user hears of it once; the grid was only read.
        host.ShowMessage(kExportFailedMessage);
    }
}

void WriteSheet(const IStringGrid& grid, const ColumnTypes& colType, int colOffset, int rowOffset,
                IWorkbook& sheet) {
    const int cols = ExportedColumnCount(grid);
    const int rows = grid.RowCount();

    sheet
        .Range(CellName(1 + colOffset, 1 + rowOffset), CellName(cols + colOffset, rows + rowOffset))
        ->SetFontName(kSheetFontName);

    // The first data row stands for its column: no column is searched for its widest
    // cell. A longer first entry than a sheet's widest column only gets that column.
    for (int c = 1; c <= cols; ++c) {
        std::string text = grid.Cells(c, 1);
        if (text.empty()) text = grid.Cells(c, 0);
        sheet
            .Range(CellName(c + colOffset, 1 + rowOffset),
                   CellName(c + colOffset, rows + rowOffset))
            ->SetColumnWidth(std::min(Utf16Length(text), kSheetMaxColumnWidth));
    }

    WriteColumns(grid, colType, colOffset, rowOffset, sheet);
}

void WriteColumns(const IStringGrid& grid, const ColumnTypes& colType, int colOffset, int rowOffset,
                  IWorkbook& sheet) {
    const int cols = ExportedColumnCount(grid);
    const int rows = grid.RowCount();

    ValueBlock header(1, cols);
    for (int c = 1; c <= cols; ++c) header.At(0, c - 1) = grid.Cells(c, 0);
    sheet.Range(CellName(1 + colOffset, 1 + rowOffset), CellName(cols + colOffset, 1 + rowOffset))
        ->SetValue(std::move(header));

    const char decimalPoint = LocaleDecimalPoint();
    for (int c = 1; c <= cols; ++c) {
        const char type = colType[static_cast<std::size_t>(c)];
        ValueBlock column(rows - 1, 1);
        for (int i = 0; i < rows - 1; ++i)
            column.At(i, 0) = DataCell(type, grid.Cells(c, i + 1), decimalPoint);
        sheet
            .Range(CellName(c + colOffset, 2 + rowOffset),
                   CellName(c + colOffset, rows + rowOffset))
            ->SetValue(std::move(column));
    }
}

}  // namespace kes
