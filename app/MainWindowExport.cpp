// The Excel button: the result grid into a new spreadsheet, opened for the user.
#include <QApplication>
#include <QString>
#include <QTimer>

#include "Dialogs.h"
#include "MainWindow.h"
#include "SpreadsheetExport.h"
#include "XlsxWorkbook.h"

namespace {

// The export's one message goes through the window's boxes.
class ExcelHost final : public kes::IExportHost {
  public:
    explicit ExcelHost(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text) override {
        kes::Dialogs().ShowMessage(owner_, QString::fromStdString(text));
    }

  private:
    QWidget* owner_;
};

}  // namespace

// The openers of finished exports, asked now and then: the window never waits for
// one, and a failure that comes late is still shown, with the file's path.
class MainWindow::XlsOpenWatcher final : public QObject {
  public:
    explicit XlsOpenWatcher(MainWindow* owner)
        : QObject(owner), owner_(owner), timer_(new QTimer(this)) {
        timer_->setObjectName(QStringLiteral("XlsOpenTimer"));
        timer_->setInterval(200);
        connect(timer_, &QTimer::timeout, this, [this] { Poll(); });
    }

    void Add(std::vector<kes::PendingOpen> opens) {
        for (auto& open : opens) watch_.Add(std::move(open));
        if (!watch_.Empty()) timer_->start();
    }

  private:
    void Poll() {
        // A late message waits until no command holds the window and no other box is
        // up, and never shows from inside its own box.
        if (busy_ || owner_->lock_.Locked || QApplication::activeModalWidget()) return;
        busy_ = true;
        ExcelHost host(owner_);
        watch_.Poll(host);
        busy_ = false;
        if (watch_.Empty()) timer_->stop();
    }

    MainWindow* owner_;
    QTimer* timer_;
    kes::PendingOpenWatch watch_;
    bool busy_ = false;
};

void MainWindow::BtnXlsCnvClick() {
    kes::XlsxWorkbook book;
    ExcelHost host(this);
    kes::ExportGrid(StGCopyFile, XlsColType, book, host);
    if (!xlsOpens_) xlsOpens_ = new XlsOpenWatcher(this);
    xlsOpens_->Add(book.TakePendingOpens());
}
