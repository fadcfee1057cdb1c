// Test doubles for the export: grids built from tables or made up cell by cell, a
// workbook that records every operation as a line of text, and a host that keeps
// the messages.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EntryList.h"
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

// One value as the log writes it: "text" quoted, i:42, c:12346 (ten-thousandths).
std::string ValueText(const CellValue& v);
// A block as the log writes it: cells joined by ',', rows by ';'.
std::string BlockText(const ValueBlock& b);

// Records the operations in call order. Refuses what the spreadsheet program
// refuses: a column width above 255.
class RecordingWorkbook final : public IWorkbook {
  public:
    std::vector<std::string> log;

    void Connect() override { log.push_back("Connect"); }
    void SetVisible(bool visible) override {
        log.push_back(visible ? "Visible true" : "Visible false");
    }
    void AddWorkbook() override { log.push_back("Workbooks.Add"); }
    void ConnectActiveWorkbook() override { log.push_back("ActiveWorkbook"); }
    void ConnectActiveSheet() override { log.push_back("ActiveSheet"); }
    std::unique_ptr<ISheetRange> Range(const std::u16string& first,
                                       const std::u16string& last) override;
    void Disconnect() override { log.push_back("Disconnect"); }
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

}  // namespace kes::test
