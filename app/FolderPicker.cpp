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

namespace kes {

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

QLabel* StaticText(QWidget* parent, const char* name, const QString& text, bool sunken,
                   int fontPixels) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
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

    driveLabel_ = StaticText(this, "STxDrive", u"ドライブ"_s, true, 15);
    driveBox_ = new DriveComboBox(this);
    driveBox_->setObjectName(u"DriveComb"_s);
    folderLabel_ = StaticText(this, "STxFolder", u"フォルダー"_s, false, 15);
    folderList_ = new DirListBox(this);
    folderList_->setObjectName(u"DirListBox"_s);
    okButton_ = new QPushButton(u"決 定"_s, this);
    okButton_->setObjectName(u"BtnSelect"_s);
    openFolderLabel_ = StaticText(this, "STxSelect", QString(), true, 16);

    driveBox_->SetDrives(ListDrives());
    folderList_->SetDrives(driveBox_->Drives());

    connect(driveBox_, &QComboBox::currentIndexChanged, this, &FolderPicker::OpenChosenDrive);
    connect(folderList_, &DirListBox::FolderChanged, this, &FolderPicker::ShowOpenFolder);
    connect(folderList_, &DirListBox::OpenFailed, this,
            [this](const NString& folder, const QString& reason) {
                ShowEnterFailure(folder, reason, false);
            });
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

    LayOut();
    resize(kDesignedClient);
    setMinimumSize(kMinimumOuter);
    // No title-bar buttons: minimising it would hide the whole program behind a modal
    // dialog. Where a window manager keeps a close button all the same, closing the
    // dialog chooses nothing.
    AskTitleButtons(*this, TitleButtons::None);
}

// Designed at kDesignedClient: anchored to both sides a control grows with the dialog,
// to the far side only it moves.
void FolderPicker::LayOut() {
    auto* layout = new DesignLayout(this, kDesignedClient);
    using L = DesignLayout;
    layout->Add(driveLabel_, {4, 5, 73, 20});
    layout->Add(driveBox_, {80, 4, 220, 22}, L::StretchX);
    layout->Add(folderLabel_, {8, 40, 89, 20});
    layout->Add(folderList_, {5, 62, 296, 270}, L::StretchX | L::StretchY);
    layout->Add(okButton_, {225, 30, 53, 25}, L::MoveRight);
    layout->Add(openFolderLabel_, {8, 336, 290, 21}, L::StretchX | L::MoveDown);
}

bool FolderPicker::Preset(const NString& folder, std::string& reason) {
    const NString f = TrimFolder(folder);
    driveBox_->SetDrive(DriveOf(f, driveBox_->Drives()));
    folderList_->SetDrives(driveBox_->Drives());
    const bool ok = folderList_->OpenFolder(f, reason);
    if (!folderList_->Drive().empty()) driveBox_->SetDrive(folderList_->Drive());
    return ok;
}

const NString& FolderPicker::Folder() const {
    return folderList_->Folder();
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

void FolderPicker::OnFirstActivation() {
    Place();
    QPalette pal = openFolderLabel_->palette();
    pal.setColor(QPalette::Window, QGuiApplication::palette().color(QPalette::Base));
    openFolderLabel_->setPalette(pal);
    openFolderLabel_->setAutoFillBackground(true);
}

void FolderPicker::OpenChosenDrive() {
    const NString drive = driveBox_->Drive();
    std::string reason;
    if (folderList_->OpenDrive(drive, reason)) return;
    ShowEnterFailure(drive, QString::fromStdString(reason), true);
    // The list stayed where it was; the drive box goes back to the list's drive.
    if (!folderList_->Drive().empty()) driveBox_->SetDrive(folderList_->Drive());
}

void FolderPicker::ShowOpenFolder() {
    openFolderLabel_->setText(NativeToQt(folderList_->Folder()));
}

void FolderPicker::ShowEnterFailure(const NString& folder, const QString& reason, bool isDrive) {
    Dialogs().ShowMessage(this, CannotEnterText(folder, reason, isDrive));
}

bool FolderPicker::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate && !activated_) {
        activated_ = true;
        OnFirstActivation();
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

}  // namespace kes
