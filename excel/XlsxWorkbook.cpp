#include "XlsxWorkbook.h"

#include <xlsxwriter.h>

#include <string>
#include <utility>

#include "CellValue.h"
#include "ShellOpen.h"

namespace kes {

namespace {

bool IsHex(char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// A sheet reads "_xHHHH_" in a text as the character of that code, which is how the
// writer stores control characters. A name that holds such a sequence itself keeps it
// by escaping its underscore as "_x005F_".
std::string KeepLiteralEscapes(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 6 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            IsHex(text[i + 2]) && IsHex(text[i + 3]) && IsHex(text[i + 4]) && IsHex(text[i + 5]) &&
            text[i + 6] == '_') {
            out += "_x005F";
        }
        out += text[i];
    }
    return out;
}

struct WorkbookFree {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};

void Check(lxw_error err, const char* what) {
    if (err != LXW_NO_ERROR) throw WorkbookError(std::string(what) + ": " + lxw_strerror(err));
}

// A file the export made, removed again unless it is kept.
class MadeFile {
  public:
    explicit MadeFile(NString path) : path_(std::move(path)) {}
    ~MadeFile() {
        if (!kept_) RemoveFileQuietly(path_);
    }
    MadeFile(const MadeFile&) = delete;
    MadeFile& operator=(const MadeFile&) = delete;
    const NString& Path() const { return path_; }
    void Keep() { kept_ = true; }

  private:
    NString path_;
    bool kept_ = false;
};

// The two looks of the export's cells: every cell in the sheet's font, amounts with
// the four decimal places a currency amount carries.
struct CellFormats {
    lxw_format* Plain = nullptr;
    lxw_format* Currency = nullptr;
};

CellFormats MakeFormats(lxw_workbook* wb) {
    CellFormats f{workbook_add_format(wb), workbook_add_format(wb)};
    if (!f.Plain || !f.Currency) throw WorkbookError("cannot add a format");
    format_set_font_name(f.Plain, kSheetFontName);
    format_set_font_name(f.Currency, kSheetFontName);
    format_set_num_format(f.Currency, "#,##0.0000");
    return f;
}

void SetColumnWidth(lxw_worksheet* ws, lxw_col_t col, int width) {
    // A width of 0 hides the column, as spreadsheet programs store it.
    lxw_row_col_options hide{};
    hide.hidden = LXW_TRUE;
    Check(worksheet_set_column_opt(ws, col, col, width, nullptr, width == 0 ? &hide : nullptr),
          "column width");
}

void WriteCell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const CellValue& v,
               const CellFormats& formats) {
    if (const auto* text = std::get_if<std::string>(&v)) {
        // A character XML forbids would make a file no program reads.
        const std::string safe = XmlSafeText(*text);
        const std::string stored =
            safe.find('_') == std::string::npos ? safe : KeepLiteralEscapes(safe);
        // An empty text leaves a blank cell that still shows the font once typed in.
        Check(worksheet_write_string(ws, row, col, stored.c_str(), formats.Plain), "cell");
    } else if (const auto* n = std::get_if<std::int32_t>(&v)) {
        Check(worksheet_write_number(ws, row, col, *n, formats.Plain), "cell");
    } else {
        const auto units = std::get<CurrencyAmount>(v).Units;
        Check(worksheet_write_number(ws, row, col, static_cast<double>(units) / 10000.0,
                                     formats.Currency),
              "cell");
    }
}

}  // namespace

XlsxWorkbook::XlsxWorkbook(Opener opener, NString folder)
    : opener_(std::move(opener)), folder_(std::move(folder)) {
    if (!opener_) opener_ = [](const NString& path) { return StartDefaultApp(path); };
    if (folder_.empty()) folder_ = ExportFolder();
}

void XlsxWorkbook::Write(const IStringGrid& grid, const ColumnTypes& colType) {
    RequireExportableGrid(grid);
    if (!PrepareExportFolder(folder_)) throw WorkbookError("no safe folder for the export");
    // Exports are kept for the user for a while, not for ever.
    RemoveOldExports(folder_);
    MadeFile reserved(CreateExportFile(folder_, LocalTimeNow()));
    if (reserved.Path().empty()) throw WorkbookError("cannot create a file in the export folder");

    // The writer opens its file by name, so it writes a private temporary file in the
    // checked export folder, where nobody else can put a link; the complete file is
    // then put onto the reserved name without following whatever stands there now.
    MadeFile temporary(CreateUniqueFile(folder_, KES_N(".Kestrune-"), KES_N(".xlsx.tmp")));
    if (temporary.Path().empty()) throw WorkbookError("cannot create a file in the export folder");
    WriteFile(temporary.Path(), grid, colType);
    if (!CommitExportFile(temporary.Path(), reserved.Path()))
        throw WorkbookError("cannot put the workbook onto its name");
    temporary.Keep();
    reserved.Keep();
    written_.push_back(reserved.Path());
    Open(reserved.Path());
}

void XlsxWorkbook::WriteFile(const NString& file, const IStringGrid& grid,
                             const ColumnTypes& colType) const {
    const std::string name = PathForCFile(file);
    const std::string tmpdir = PathForCFile(folder_);
    if (name.empty() || tmpdir.empty()) throw WorkbookError("no usable file name");

    // Rows go out in order straight to disk, so the writer holds one row at a time and
    // a grid of a million rows is never held twice.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir.c_str());
    std::unique_ptr<lxw_workbook, WorkbookFree> wb(workbook_new_opt(name.c_str(), &options));
    if (!wb) throw WorkbookError("cannot start the workbook");
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), nullptr);
    if (!ws) throw WorkbookError("cannot add the worksheet");
    const CellFormats formats = MakeFormats(wb.get());

    const int cols = ExportedColumnCount(grid);
    for (int c = 1; c <= cols; ++c)
        SetColumnWidth(ws, static_cast<lxw_col_t>(c - 1), ExportColumnWidth(grid, c));

    const char decimalPoint = LocaleDecimalPoint();
    for (int r = 0; r < grid.RowCount(); ++r) {
        for (int c = 1; c <= cols; ++c) {
            WriteCell(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c - 1),
                      ExportCellValue(grid, colType, c, r, decimalPoint), formats);
        }
    }
    Check(workbook_close(wb.release()), "writing the file");
}

void XlsxWorkbook::Open(const NString& path) {
    // The file is complete whatever the opener says: it stays for the user.
    std::unique_ptr<IOpenRun> run = opener_(path);
    const IOpenRun::State state = run ? run->Poll() : IOpenRun::State::Failed;
    if (state == IOpenRun::State::Failed)
        throw WorkbookOpenError("no application opened the file", path);
    if (state == IOpenRun::State::Running) pending_.push_back({path, std::move(run)});
}

void ExportGrid(const IStringGrid& grid, const ColumnTypes& colType, XlsxWorkbook& book,
                IExportHost& host) {
    try {
        book.Write(grid, colType);
    } catch (const WorkbookOpenError& e) {
        // The workbook is complete: the user is told where to find it.
        host.ShowMessage(OpenFailedMessage(e.Path()));
    } catch (...) {
        // Whatever refused, the user hears of it once; the grid was only read.
        host.ShowMessage(kExportFailedMessage);
    }
}

}  // namespace kes
