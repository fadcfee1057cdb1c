// What the export needs of a spreadsheet program: a new workbook, its active sheet,
// and ranges of that sheet to format and fill. Every operation throws WorkbookError when
// the program refuses it.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "CellValue.h"
#include "NativeString.h"

namespace kes {

// Limits of a worksheet, refused the way the spreadsheet program refuses them. The
// widest column is in characters: a wider first entry of the export gets this.
inline constexpr int kSheetMaxRows = 1'048'576;
inline constexpr int kSheetMaxColumns = 16'384;
inline constexpr int kSheetMaxColumnWidth = 255;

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

// A block of cells of the active sheet, between two corner cells.
class ISheetRange {
  public:
    virtual ~ISheetRange() = default;
    // Every cell of the range shows in that font (UTF-8 name).
    virtual void SetFontName(const std::string& name) = 0;
    // The width of the range's columns, as a number of characters.
    virtual void SetColumnWidth(std::int32_t width) = 0;
    // The cells take the block's elements; the block has the range's shape.
    virtual void SetValue(ValueBlock block) = 0;
};

// The spreadsheet program, with the workbook and the worksheet bound to it.
class IWorkbook {
  public:
    virtual ~IWorkbook() = default;
    // Attaches to the program, starting it when needed.
    virtual void Connect() = 0;
    virtual void SetVisible(bool visible) = 0;
    // A new workbook without template; it becomes the active workbook.
    virtual void AddWorkbook() = 0;
    // Binds the workbook to the program's active workbook.
    virtual void ConnectActiveWorkbook() = 0;
    // Binds the worksheet to the workbook's active sheet, which must be a worksheet.
    virtual void ConnectActiveSheet() = 0;
    // The range of the bound worksheet between two cell names ("A1", "C4").
    virtual std::unique_ptr<ISheetRange> Range(const std::u16string& first,
                                               const std::u16string& last) = 0;
    // Releases the program without telling it to quit.
    virtual void Disconnect() = 0;
};

}  // namespace kes
