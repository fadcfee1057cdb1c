// The Excel button: the result grid into a new spreadsheet, opened for the user.
#include <QString>

#include "Dialogs.h"
#include "Fnc_ExcelCnv.h"
#include "XlsxWorkbook.h"
#include "pgKestrune.h"

namespace {

// The export's one message goes through the window's boxes.
class ExcelHost final : public kes::IXlsHost {
  public:
    explicit ExcelHost(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text) override {
        kes::Dialogs().ShowMessage(owner_, QString::fromStdString(text));
    }

  private:
    QWidget* owner_;
};

}  // namespace

void TfmKestrune::BtnXlsCnvClick() {
    kes::TXlsxWorkbook book;
    ExcelHost host(this);
    kes::StGridToExcel(StGCopyFile, XlsColType, book, host);
}
