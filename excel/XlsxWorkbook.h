// The export's .xlsx file: the grid's cells written straight into a new file in this
// program's folder in the user's cache, which is then handed to the user's default
// application without waiting for it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "NativeString.h"
#include "ResultGrid.h"
#include "ShellOpen.h"
#include "SpreadsheetExport.h"

namespace kes {

class XlsxWorkbook final {
  public:
    // Starts handing a written file to the user.
    using Opener = std::function<std::unique_ptr<IOpenRun>(const NString& path)>;

    // Files go into `folder` (ExportFolder() by default), made when missing and made
    // or found the user's alone (PrepareExportFolder), where our exports older than
    // kExportKeep are removed first; each written file is handed to `opener`
    // (StartDefaultApp by default).
    explicit XlsxWorkbook(Opener opener = {}, NString folder = {});

    // Writes the grid's exported block into a new file named by date and time: one
    // sheet, every cell in kSheetFontName, the widths of ExportColumnWidth and the
    // values of ExportCellValue, the grid read row by row as the file is written. Then
    // starts opening it. Any failure before the file is complete removes what was
    // made and throws WorkbookError. A complete file stays: when its opener fails at
    // once the call throws WorkbookOpenError; when the opener is still running it
    // joins the pending opens.
    void Write(const IStringGrid& grid, const ColumnTypes& colType);

    // The files that Write has completed, in order.
    const std::vector<NString>& WrittenFiles() const { return written_; }
    // The openers still running when Write returned; the caller hears the rest.
    std::vector<PendingOpen> TakePendingOpens() { return std::move(pending_); }

  private:
    void WriteFile(const NString& file, const IStringGrid& grid, const ColumnTypes& colType) const;
    void Open(const NString& path);

    Opener opener_;
    NString folder_;
    std::vector<NString> written_;
    std::vector<PendingOpen> pending_;
};

// Exports the grid into a new workbook of `book`. Any failure ends the export there
// and shows kExportFailedMessage through the host (OpenFailedMessage when the workbook
// was written but could not be opened); the grid is only read.
void ExportGrid(const IStringGrid& grid, const ColumnTypes& colType, XlsxWorkbook& book,
                IExportHost& host);

}  // namespace kes
