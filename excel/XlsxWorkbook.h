// The spreadsheet program of the export played by an .xlsx writer: each new workbook
// becomes a file in this program's folder in the user's cache, named by date and
// time, and is handed to the user's default application without waiting for it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "NativeString.h"
#include "ShellOpen.h"
#include "Workbook.h"

namespace kes {

class XlsxWorkbook final : public IWorkbook {
  public:
    // Starts handing a written file to the user.
    using Opener = std::function<std::unique_ptr<IOpenRun>(const NString& path)>;

    // Files go into `folder` (ExportFolder() by default), made when missing and made
    // or found the user's alone (PrepareExportFolder), where our exports older than
    // kExportKeep are removed first; when the program was made
    // visible, each is handed to `opener` (StartDefaultApp by default).
    explicit XlsxWorkbook(Opener opener = {}, NString folder = {});
    ~XlsxWorkbook() override;
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

    void Connect() override;
    void SetVisible(bool visible) override;
    void AddWorkbook() override;
    void ConnectActiveWorkbook() override;
    void ConnectActiveSheet() override;
    std::unique_ptr<ISheetRange> Range(const std::u16string& first,
                                       const std::u16string& last) override;
    // Writes every workbook added since Connect to its file and, when visible, starts
    // opening it. A file that cannot be written is removed and the call throws
    // WorkbookError. A complete file stays: when its opener fails at once the call throws
    // WorkbookOpenError; when the opener is still running it joins PendingOpens.
    void Disconnect() override;

    // The files that Disconnect has written, in the order of the workbooks.
    const std::vector<NString>& WrittenFiles() const { return written_; }
    // The openers still running when Disconnect returned; the caller hears the rest.
    std::vector<PendingOpen> TakePendingOpens() { return std::move(pending_); }

    struct Book;

  private:
    Book& Require(bool sheet);
    void Write(Book& book);
    void WriteTemporary(const Book& book);

    Opener opener_;
    NString folder_;
    bool connected_ = false;
    bool visible_ = false;
    std::vector<std::unique_ptr<Book>> books_;
    Book* activeBook_ = nullptr;  // bound by ConnectActiveWorkbook
    bool sheetBound_ = false;
    std::vector<NString> written_;
    std::vector<PendingOpen> pending_;
};

}  // namespace kes
