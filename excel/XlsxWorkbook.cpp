#include "XlsxWorkbook.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "FileSystem.h"
#include "ShellOpen.h"

namespace kes {

namespace {

// A block of cells, 0-based and inclusive.
struct CellRect {
    int Row0, Col0, Row1, Col1;
    bool Holds(int row, int col) const {
        return row >= Row0 && row <= Row1 && col >= Col0 && col <= Col1;
    }
};

// "A1" to "XFD1048576" as 0-based row and column; nothing for any other text.
std::optional<std::pair<int, int>> ParseCellName(const std::u16string& name) {
    std::size_t i = 0;
    long col = 0;
    for (; i < name.size() && i < 4; ++i) {
        char16_t ch = name[i];
        if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
        if (ch < u'A' || ch > u'Z') break;
        col = col * 26 + (ch - u'A' + 1);
    }
    if (i == 0 || col > kSheetMaxColumns) return std::nullopt;
    const std::size_t digits = name.size() - i;
    if (digits == 0 || digits > 7) return std::nullopt;
    long row = 0;
    for (; i < name.size(); ++i) {
        if (name[i] < u'0' || name[i] > u'9') return std::nullopt;
        row = row * 10 + (name[i] - u'0');
    }
    if (row < 1 || row > kSheetMaxRows) return std::nullopt;
    return std::make_pair(static_cast<int>(row - 1), static_cast<int>(col - 1));
}

std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t ch : s) out.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
    return out;
}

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

}  // namespace

// One workbook of one sheet, kept as the operations gave it until it is written.
struct XlsxWorkbook::Book {
    NString Path;       // reserved in the export folder when the workbook is added
    NString Temporary;  // what the writer writes, put onto Path when complete
    std::vector<std::pair<CellRect, std::string>> Fonts;
    std::map<int, int> Widths;  // column -> width in characters
    std::vector<std::pair<CellRect, ValueBlock>> Values;
    bool Written = false;
};

namespace {

class XlsxRange final : public ISheetRange {
  public:
    XlsxRange(XlsxWorkbook::Book& book, CellRect rect) : book_(book), rect_(rect) {}

    void SetFontName(const std::string& name) override { book_.Fonts.emplace_back(rect_, name); }

    void SetColumnWidth(std::int32_t width) override {
        if (width < 0 || width > kSheetMaxColumnWidth) {
            throw WorkbookError("column width out of range: " + std::to_string(width));
        }
        for (int c = rect_.Col0; c <= rect_.Col1; ++c) book_.Widths[c] = width;
    }

    void SetValue(ValueBlock block) override {
        if (block.Rows() != rect_.Row1 - rect_.Row0 + 1 ||
            block.Cols() != rect_.Col1 - rect_.Col0 + 1) {
            throw WorkbookError("value block does not have the range's shape");
        }
        book_.Values.emplace_back(rect_, std::move(block));
    }

  private:
    XlsxWorkbook::Book& book_;
    CellRect rect_;
};

// Formats by font name, made once per workbook.
class CellFormats {
  public:
    explicit CellFormats(lxw_workbook* wb) : wb_(wb) {}

    lxw_format* Text(const std::string* font) { return Get(font, false); }
    lxw_format* Currency(const std::string* font) { return Get(font, true); }

  private:
    lxw_format* Get(const std::string* font, bool currency) {
        auto key = std::make_pair(font ? *font : std::string(), currency);
        if (!font && !currency) return nullptr;
        auto it = made_.find(key);
        if (it != made_.end()) return it->second;
        lxw_format* f = workbook_add_format(wb_);
        if (!f) throw WorkbookError("cannot add a format");
        if (font) format_set_font_name(f, font->c_str());
        // Four decimal places: the precision a currency amount carries.
        if (currency) format_set_num_format(f, "#,##0.0000");
        made_.emplace(std::move(key), f);
        return f;
    }

    lxw_workbook* wb_;
    std::map<std::pair<std::string, bool>, lxw_format*> made_;
};

// The rects that cover each column, latest last, so that a cell finds what was set
// on it last without looking at every block.
template <class Item>
std::map<int, std::vector<const Item*>> ByColumn(const std::vector<Item>& items) {
    std::map<int, std::vector<const Item*>> out;
    for (const Item& item : items) {
        for (int c = item.first.Col0; c <= item.first.Col1; ++c) out[c].push_back(&item);
    }
    return out;
}

template <class Item>
const Item* LastAt(const std::map<int, std::vector<const Item*>>& byCol, int row, int col) {
    auto it = byCol.find(col);
    if (it == byCol.end()) return nullptr;
    for (auto p = it->second.rbegin(); p != it->second.rend(); ++p) {
        if ((*p)->first.Holds(row, col)) return *p;
    }
    return nullptr;
}

}  // namespace

XlsxWorkbook::XlsxWorkbook(Opener opener, NString folder)
    : opener_(std::move(opener)), folder_(std::move(folder)) {
    if (!opener_) opener_ = [](const NString& path) { return StartDefaultApp(path); };
    if (folder_.empty()) folder_ = ExportFolder();
}

XlsxWorkbook::~XlsxWorkbook() {
    // A workbook that never reached its file leaves nothing behind.
    for (const auto& book : books_) {
        if (!book->Written) RemoveFileQuietly(book->Path);
        RemoveFileQuietly(book->Temporary);
    }
}

void XlsxWorkbook::Connect() {
    connected_ = true;
}

void XlsxWorkbook::SetVisible(bool visible) {
    if (!connected_) throw WorkbookError("not connected");
    visible_ = visible;
}

void XlsxWorkbook::AddWorkbook() {
    if (!connected_) throw WorkbookError("not connected");
    if (!PrepareExportFolder(folder_)) throw WorkbookError("no safe folder for the export");
    // Exports are kept for the user for a while, not for ever.
    RemoveOldExports(folder_);
    auto book = std::make_unique<Book>();
    book->Path = CreateExportFile(folder_, LocalTimeNow());
    if (book->Path.empty()) throw WorkbookError("cannot create a file in the export folder");
    books_.push_back(std::move(book));
}

void XlsxWorkbook::ConnectActiveWorkbook() {
    if (!connected_ || books_.empty()) throw WorkbookError("no active workbook");
    activeBook_ = books_.back().get();
    sheetBound_ = false;
}

void XlsxWorkbook::ConnectActiveSheet() {
    if (!connected_ || !activeBook_) throw WorkbookError("no workbook bound");
    sheetBound_ = true;
}

XlsxWorkbook::Book& XlsxWorkbook::Require(bool sheet) {
    if (!connected_ || !activeBook_ || (sheet && !sheetBound_))
        throw WorkbookError("no worksheet bound");
    return *activeBook_;
}

std::unique_ptr<ISheetRange> XlsxWorkbook::Range(const std::u16string& first,
                                                 const std::u16string& last) {
    Book& book = Require(true);
    const auto a = ParseCellName(first);
    const auto b = ParseCellName(last);
    if (!a || !b) throw WorkbookError("not a cell name: " + Narrow(a ? last : first));
    const CellRect rect{std::min(a->first, b->first), std::min(a->second, b->second),
                        std::max(a->first, b->first), std::max(a->second, b->second)};
    return std::make_unique<XlsxRange>(book, rect);
}

// The writer opens its file by name, so it writes a private temporary file in the
// checked export folder, where nobody else can put a link; the complete file is then
// put onto the reserved name without following whatever stands there now.
void XlsxWorkbook::Write(Book& book) {
    book.Temporary = CreateUniqueFile(folder_, KES_N(".Kestrune-"), KES_N(".xlsx.tmp"));
    if (book.Temporary.empty()) throw WorkbookError("cannot create a file in the export folder");
    WriteTemporary(book);
    if (!CommitExportFile(book.Temporary, book.Path))
        throw WorkbookError("cannot put the workbook onto its name");
    book.Temporary.clear();
}

void XlsxWorkbook::WriteTemporary(const Book& book) {
    const std::string file = PathForCFile(book.Temporary);
    const std::string tmpdir = PathForCFile(folder_);
    if (file.empty() || tmpdir.empty()) throw WorkbookError("no usable file name");

    // Rows go out in order straight to disk, so the writer holds one row at a time.
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(tmpdir.c_str());
    std::unique_ptr<lxw_workbook, WorkbookFree> wb(workbook_new_opt(file.c_str(), &options));
    if (!wb) throw WorkbookError("cannot start the workbook");
    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), nullptr);
    if (!ws) throw WorkbookError("cannot add the worksheet");
    CellFormats formats(wb.get());

    for (const auto& [col, width] : book.Widths) {
        // A width of 0 hides the column, as the spreadsheet program stores it.
        lxw_row_col_options hide{};
        hide.hidden = LXW_TRUE;
        Check(worksheet_set_column_opt(ws, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col),
                                       width, nullptr, width == 0 ? &hide : nullptr),
              "column width");
    }

    int row0 = kSheetMaxRows, row1 = -1, col0 = kSheetMaxColumns, col1 = -1;
    auto widen = [&](const CellRect& r) {
        row0 = std::min(row0, r.Row0);
        row1 = std::max(row1, r.Row1);
        col0 = std::min(col0, r.Col0);
        col1 = std::max(col1, r.Col1);
    };
    for (const auto& f : book.Fonts) widen(f.first);
    for (const auto& v : book.Values) widen(v.first);
    const auto fontsByCol = ByColumn(book.Fonts);
    const auto valuesByCol = ByColumn(book.Values);

    for (int r = row0; r <= row1; ++r) {
        for (int c = col0; c <= col1; ++c) {
            const auto* font = LastAt(fontsByCol, r, c);
            const std::string* fontName = font ? &font->second : nullptr;
            const auto* value = LastAt(valuesByCol, r, c);
            const auto row = static_cast<lxw_row_t>(r);
            const auto col = static_cast<lxw_col_t>(c);
            if (!value) {
                // A formatted empty cell still shows its font once something is typed in.
                if (fontName)
                    Check(worksheet_write_blank(ws, row, col, formats.Text(fontName)), "cell");
                continue;
            }
            const CellValue& v = value->second.At(r - value->first.Row0, c - value->first.Col0);
            if (const auto* text = std::get_if<std::string>(&v)) {
                // A character XML forbids would make a file no program reads.
                const std::string safe = XmlSafeText(*text);
                const std::string stored =
                    safe.find('_') == std::string::npos ? safe : KeepLiteralEscapes(safe);
                Check(worksheet_write_string(ws, row, col, stored.c_str(), formats.Text(fontName)),
                      "cell");
            } else if (const auto* n = std::get_if<std::int32_t>(&v)) {
                Check(worksheet_write_number(ws, row, col, *n, formats.Text(fontName)), "cell");
            } else {
                const auto units = std::get<CurrencyAmount>(v).Units;
                Check(worksheet_write_number(ws, row, col, static_cast<double>(units) / 10000.0,
                                             formats.Currency(fontName)),
                      "cell");
            }
        }
    }
    Check(workbook_close(wb.release()), "writing the file");
}

void XlsxWorkbook::Disconnect() {
    if (!connected_) return;
    connected_ = false;
    activeBook_ = nullptr;
    sheetBound_ = false;
    for (auto& book : books_) {
        if (book->Written) continue;
        try {
            Write(*book);
        } catch (...) {
            RemoveFileQuietly(book->Temporary);
            book->Temporary.clear();
            RemoveFileQuietly(book->Path);
            book->Written = true;  // nothing left of it to clean up
            throw;
        }
        book->Written = true;
        written_.push_back(book->Path);
        if (!visible_) continue;
        // The file is complete whatever the opener says: it stays for the user.
        std::unique_ptr<IOpenRun> run = opener_(book->Path);
        const IOpenRun::State state = run ? run->Poll() : IOpenRun::State::Failed;
        if (state == IOpenRun::State::Failed) {
            throw WorkbookOpenError("no application opened the file", book->Path);
        }
        if (state == IOpenRun::State::Running) pending_.push_back({book->Path, std::move(run)});
    }
}

}  // namespace kes
