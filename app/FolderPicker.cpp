#include "FolderPicker.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "DesignLayout.h"
#include "Dialogs.h"
#include "DirListBox.h"
#include "DriveComboBox.h"
#include "Drives.h"
#include "FolderText.h"
#include "WindowManager.h"

using namespace Qt::StringLiterals;

QPointer<FolderPicker> fmFolderSel;

namespace {

constexpr QSize kDesignedClient{306, 364};
constexpr QSize kMinimumOuter{248, 220};
const QColor kSkyBlue{166, 202, 240};

QFont FormFont(int pixels) {
    QFont f;
    f.setFamilies({u"ＭＳ ゴシック"_s, u"MS Gothic"_s, u"IPAGothic"_s, u"Noto Sans Mono CJK JP"_s,
                   u"monospace"_s});
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixels);
    return f;
}

QLabel* StaticText(QWidget* parent, const QString& text, bool sunken, int fontPixels) {
    auto* l = new QLabel(text, parent);
    l->setFont(FormFont(fontPixels));
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    if (sunken) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    return l;
}

}  // namespace

FolderPicker::FolderPicker(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(u"ドライブとフォルダーの選択"_s);
    setFont(FormFont(16));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSkyBlue);
    setPalette(pal);
    setAutoFillBackground(true);

    STxDrive = StaticText(this, u"ドライブ"_s, true, 15);
    DriveComb = new kes::DriveComboBox(this);
    STxFolder = StaticText(this, u"フォルダー"_s, false, 15);
    DirListBox = new kes::DirListBox(this);
    BtnSelect = new QPushButton(u"決 定"_s, this);
    STxSelect = StaticText(this, QString(), true, 16);

    DriveComb->SetDrives(kes::ListDrives());
    DirListBox->SetDrives(DriveComb->Drives());

    connect(DriveComb, &QComboBox::currentIndexChanged, this, [this] { DriveCombChange(); });
    connect(DirListBox, &kes::DirListBox::Change, this, [this] { DirListBoxChange(); });
    connect(DirListBox, &kes::DirListBox::EnterFailed, this,
            [this](const kes::NString& folder, const QString& reason) {
                ShowEnterFailure(folder, reason, false);
            });
    connect(BtnSelect, &QPushButton::clicked, this, [this] { BtnSelectClick(); });

    LayOut();
    resize(kDesignedClient);
    setMinimumSize(kMinimumOuter);
    // No title-bar buttons: minimising it would hide the whole program behind a modal
    // dialog. Where a window manager keeps a close button all the same, closing the
    // dialog chooses nothing.
    kes::AskTitleButtons(*this, kes::TitleButtons::None);
}

// Designed at kDesignedClient: anchored to both sides a control grows with the dialog,
// to the far side only it moves.
void FolderPicker::LayOut() {
    auto* layout = new kes::DesignLayout(this, kDesignedClient);
    using L = kes::DesignLayout;
    layout->Add(STxDrive, {4, 5, 73, 20});
    layout->Add(DriveComb, {80, 4, 220, 22}, L::StretchX);
    layout->Add(STxFolder, {8, 40, 89, 20});
    layout->Add(DirListBox, {5, 62, 296, 270}, L::StretchX | L::StretchY);
    layout->Add(BtnSelect, {225, 30, 53, 25}, L::MoveRight);
    layout->Add(STxSelect, {8, 336, 290, 21}, L::StretchX | L::MoveDown);
}

bool FolderPicker::Preset(const kes::NString& folder, std::string& reason) {
    const kes::NString f = kes::TrimFolder(folder);
    DriveComb->SetDrive(kes::DriveOf(f, DriveComb->Drives()));
    DirListBox->SetDrives(DriveComb->Drives());
    const bool ok = DirListBox->SetDirectory(f, reason);
    if (!DirListBox->Drive().empty()) DriveComb->SetDrive(DirListBox->Drive());
    return ok;
}

// The placement runs when the dialog is shown, so that it appears in its place, and
// again when it becomes active, when the window system has told the frame's size.
void FolderPicker::Place() {
    const QMargins frame(geometry().left() - frameGeometry().left(),
                         geometry().top() - frameGeometry().top(),
                         frameGeometry().right() - geometry().right(),
                         frameGeometry().bottom() - geometry().bottom());
    setMinimumSize(std::max(0, kMinimumOuter.width() - frame.left() - frame.right()),
                   std::max(0, kMinimumOuter.height() - frame.top() - frame.bottom()));
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect s = screen->geometry();
    const QSize outer = frameGeometry().size();
    const int top = (s.height() - 28 - outer.height()) / 2 + 84;
    const int left = (s.width() - 28 - outer.width()) / 2;
    move(s.left() + left, s.top() + top);
}

void FolderPicker::FormActivate() {
    Place();
    QPalette pal = STxSelect->palette();
    pal.setColor(QPalette::Window, QGuiApplication::palette().color(QPalette::Base));
    STxSelect->setPalette(pal);
    STxSelect->setAutoFillBackground(true);
}

void FolderPicker::DriveCombChange() {
    const kes::NString drive = DriveComb->Drive();
    std::string reason;
    if (DirListBox->SetDrive(drive, reason)) return;
    ShowEnterFailure(drive, QString::fromStdString(reason), true);
    // The list stayed where it was; the drive box goes back to the list's drive.
    if (!DirListBox->Drive().empty()) DriveComb->SetDrive(DirListBox->Drive());
}

void FolderPicker::DirListBoxChange() {
    STxSelect->setText(kes::NativeToQt(DirListBox->Directory()));
}

void FolderPicker::BtnSelectClick() {
    accept();
}

void FolderPicker::ShowEnterFailure(const kes::NString& folder, const QString& reason,
                                    bool isDrive) {
    kes::Dialogs().ShowMessage(this, kes::CannotEnterText(folder, reason, isDrive));
}

bool FolderPicker::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        FormActivate();
    }
    return QDialog::event(event);
}

void FolderPicker::showEvent(QShowEvent* event) {
    activated_ = false;
    Place();
    QDialog::showEvent(event);
}

void FolderPicker::keyPressEvent(QKeyEvent* event) {
    // "決 定" is the only way out, and Enter reaches here only when it lacks the
    // focus: neither Escape nor a stray Enter closes the dialog.
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return;
        default:
            QDialog::keyPressEvent(event);
    }
}
