/*
 * Shows a path and its folders as an indented list and lets the user walk through it by double
 * click or Enter. Both ways in, like OpenFolder() and OpenDrive(), end in ShowFolder(), the single
 * place that probes the target, switches drive and model and emits FolderChanged(). A folder that
 * fails the probe leaves the list as it was; the reason goes back to the caller, or out through
 * OpenFailed() when a row was opened.
 */
#include "DirListBox.h"

#include <QKeyEvent>
#include <QStyledItemDelegate>

#include "DirTreeModel.h"
#include "Drives.h"
#include "FolderText.h"

using namespace Qt::StringLiterals;

namespace kes {

namespace {

// Each level of the path sits one step further right, as in the classic list box.
class IndentDelegate final : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        // Shifts just the left edge: a row at depth 2 starts 24 pixels in. sizeHint() adds the
        // same amount to the width, so the indent does not eat into the text.
        o.rect.adjust(Indent(index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, o, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        s.rwidth() += Indent(index);
        return s;
    }

  private:
    static int Indent(const QModelIndex& index) {
        constexpr int kStep = 12;
        return kStep * index.data(DirTreeModel::DepthRole).toInt();
    }
};

}  // namespace

DirListBox::DirListBox(QWidget* parent) : QListView(parent), model_(new DirTreeModel(this)) {
    setModel(model_);
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { OpenRow(index.row()); });
    connect(model_, &DirTreeModel::LoadFinished, this, [this] { viewport()->unsetCursor(); });
}

void DirListBox::SetDrives(std::vector<NString> drives) {
    drives_ = std::move(drives);
}

const NString& DirListBox::Folder() const {
    return model_->Folder();
}

bool DirListBox::OpenFolder(const NString& folder, std::string& reason) {
    const NString f = TrimFolder(folder);
    // Moving about inside the open drive keeps it, also into a volume mounted below it.
    NString drive = DriveOf(f, {drive_});
    // Only a folder outside the open drive, or the first one of all, is looked up among the known
    // drives.
    if (drive_.empty() || drive != drive_) drive = DriveOf(f, drives_);
    return ShowFolder(f, drive, reason);
}

bool DirListBox::OpenDrive(const NString& drive, std::string& reason) {
    return ShowFolder(TrimFolder(DriveRoot(drive)), drive, reason);
}

bool DirListBox::ShowFolder(const NString& folder, const NString& drive, std::string& reason) {
    // Probed before anything changes, so a failure leaves drive_, the model and the selection
    // untouched.
    if (const FileResult probed = ProbeFolder(folder); !probed) {
        reason = probed.Failure().Reason;
        return false;
    }
    // A copy, since Folder() returns a reference and SetFolder() is about to change the folder.
    const NString before = model_->Folder();
    drive_ = drive;
    model_->SetFolder(TrimFolder(DriveRoot(drive)), folder);
    // The constructor's LoadFinished handler takes this cursor away again.
    if (model_->IsLoading()) viewport()->setCursor(Qt::BusyCursor);
    SelectFolderRow();
    // Emitted last, when drive, model and selection already agree; opening the same folder again
    // sends nothing.
    if (folder != before) emit FolderChanged();
    return true;
}

void DirListBox::SelectFolderRow() {
    const QModelIndex idx = model_->index(model_->FolderRow());
    setCurrentIndex(idx);
    scrollTo(idx);
}

void DirListBox::OpenRow(int row) {
    const NString path = model_->PathOf(row);
    if (path.empty()) return;
    std::string reason;
    if (!OpenFolder(path, reason)) emit OpenFailed(path, QString::fromStdString(reason));
}

void DirListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Taken here, so that Enter opens a folder and never reaches the dialog's button.
        if (currentIndex().isValid()) OpenRow(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

QString CannotEnterText(const NString& folder, const QString& reason, bool isDrive) {
    const QString text =
        isDrive ? u"ドライブ「%1」を開けません！！"_s : u"フォルダー「%1」を開けません！！"_s;
    QString out = text.arg(NativeToQt(folder));
    // Added after arg(), so a %1 in the reason is left as it stands.
    if (!reason.isEmpty()) out += u'\n' + reason;
    return out;
}

}  // namespace kes
