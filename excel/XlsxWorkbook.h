// The spreadsheet program of the export played by an .xlsx writer: each new workbook
// becomes a file in the temporary folder, opened in the user's default application.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "NativeString.h"
#include "Workbook.h"

namespace kes {

// Limits of a worksheet, refused the way the spreadsheet program refuses them.
inline constexpr int kXlsxMaxRows = 1'048'576;
inline constexpr int kXlsxMaxCols = 16'384;
inline constexpr int kXlsxMaxColumnWidth = 255;

class TXlsxWorkbook final : public IWorkbook {
  public:
    // Hands a written file to the user; false when it could not.
    using TOpener = std::function<bool(const NString& path)>;

    // Files go into `folder` (the temporary folder by default) and, when the program
    // was made visible, to `opener` (the default application by default).
    explicit TXlsxWorkbook(TOpener opener = {}, NString folder = {});
    ~TXlsxWorkbook() override;
    TXlsxWorkbook(const TXlsxWorkbook&) = delete;
    TXlsxWorkbook& operator=(const TXlsxWorkbook&) = delete;

    void Connect() override;
    void SetVisible(bool visible) override;
    void AddWorkbook() override;
    void ConnectActiveWorkbook() override;
    void ConnectActiveSheet() override;
    std::unique_ptr<ISheetRange> Range(const std::u16string& first,
                                       const std::u16string& last) override;
    // Writes every workbook added since Connect to its file and, when visible, opens
    // it. A file that cannot be written or opened is removed and the call throws.
    void Disconnect() override;

    // The files that Disconnect has written, in the order of the workbooks.
    const std::vector<NString>& WrittenFiles() const { return written_; }

    struct Book;

  private:
    Book& Require(bool sheet);
    void Write(Book& book);

    TOpener opener_;
    NString folder_;
    bool connected_ = false;
    bool visible_ = false;
    std::vector<std::unique_ptr<Book>> books_;
    Book* activeBook_ = nullptr;  // bound by ConnectActiveWorkbook
    bool sheetBound_ = false;
    std::vector<NString> written_;
};

}  // namespace kes
