// What the export's tests share: grids built from tables or made up cell by cell, a
// host that keeps the messages, and the independent readers of a written file
// (openpyxl for every cell, LibreOffice for the proof that a spreadsheet opens it).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EntryList.h"
#include "NativeString.h"
#include "ResultGrid.h"
#include "SpreadsheetExport.h"

namespace kes::test {

// A grid given as rows of cells; missing cells read as empty texts.
class TableGrid final : public IStringGrid {
  public:
    TableGrid(int cols, std::vector<std::vector<std::string>> rows)
        : cols_(cols), rows_(std::move(rows)) {}
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    int ColCount() const override { return cols_; }
    std::string Cells(int col, int row) const override {
        const auto& r = rows_.at(static_cast<std::size_t>(row));
        return static_cast<std::size_t>(col) < r.size() ? r[static_cast<std::size_t>(col)]
                                                        : std::string();
    }

  private:
    int cols_;
    std::vector<std::vector<std::string>> rows_;
};

// A grid of any size whose cells are made when read.
class MadeGrid final : public IStringGrid {
  public:
    MadeGrid(int cols, int rows, std::function<std::string(int, int)> cell)
        : cols_(cols), rows_(rows), cell_(std::move(cell)) {}
    int RowCount() const override { return rows_; }
    int ColCount() const override { return cols_; }
    std::string Cells(int col, int row) const override { return cell_(col, row); }

  private:
    int cols_;
    int rows_;
    std::function<std::string(int, int)> cell_;
};

class RecordingHost final : public IExportHost {
  public:
    std::vector<std::string> messages;
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
};

// Adds an entry whose relative path is written with '/' (any folders, then the name).
void AddEntry(EntryList& list, EntryMark mark, const std::string& slashed, FileStamp src,
              FileStamp dst);

// The grid as the search leaves it: header row, one row per entry, empty last row.
ResultGrid SearchGrid(const std::shared_ptr<EntryList>& entries);

// The column types of this program: columns 1 to 3 are texts.
ColumnTypes TextColumns();

// The name a spreadsheet gives a cell, as the readers print it ("A1", "IV3").
std::string SheetCellName(int col, int row);

// A text as Python's json.dumps(..., ensure_ascii=False) writes it.
std::string Json(const std::string& text);

#ifndef _WIN32

// What openpyxl reads from a written file.
struct Sheet {
    struct Cell {
        std::string value;  // as JSON: "text", 42, 1.2346, null
        std::string type;   // openpyxl's data type: s text, n number
        std::string font;
        std::string format;  // the number format
    };
    std::map<std::string, Cell> cells;     // by name, "A1"
    std::map<std::string, double> widths;  // by column letters
    std::set<std::string> hidden;          // hidden columns
    std::string title;                     // of the first sheet
    int maxRow = 0;
    int maxCol = 0;
    int sheets = 0;
    bool read = false;  // the reader ran to its end
};

// Reads every cell of the file's first sheet with openpyxl, run by `python`.
Sheet ReadSheet(const std::string& python, const NString& file);

// Converts the file to CSV with LibreOffice headless (a profile of its own under
// `work`, never the user's) and reads the rows back with Python's csv module: one
// JSON list of texts per row. Empty when the conversion failed.
std::vector<std::string> LibreOfficeRows(const std::string& soffice, const std::string& python,
                                         const NString& file, const NString& work);

#endif

}  // namespace kes::test
