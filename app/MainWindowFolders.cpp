// The two "参 照" buttons: choose a folder in the picker dialog and take it as the
// source or destination folder.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <string>

#include "CheckListModel.h"
#include "Dialogs.h"
#include "DirListBox.h"
#include "Drives.h"
#include "FileSystem.h"
#include "FolderPicker.h"
#include "FolderText.h"
#include "MainWindow.h"

using namespace Qt::StringLiterals;

namespace {

// Blank: nothing left once blanks and control characters are trimmed from both ends.
bool IsBlank(const kes::NString& text) {
    return std::all_of(text.begin(), text.end(), [](kes::NChar c) {
        return static_cast<std::make_unsigned_t<kes::NChar>>(c) <= ' ';
    });
}

// Presets the dialog to `folder`. A folder that can no longer be entered (deleted,
// no permission, a drive without its medium) is told to the user, and the dialog
// opens on the nearest parent that can be entered, else on the fallback folder, so
// that a new folder can still be chosen. False when not even that can be entered.
bool PresetDialog(FolderPicker& dialog, QWidget* owner, const kes::NString& folder) {
    std::string reason;
    if (!IsBlank(folder)) {
        if (dialog.Preset(folder, reason)) return true;
        kes::Dialogs().ShowMessage(
            owner, kes::CannotEnterText(folder, QString::fromStdString(reason), false));
        for (kes::NString p = kes::ParentFolder(folder); !p.empty(); p = kes::ParentFolder(p)) {
            if (dialog.Preset(p, reason)) return true;
        }
    }
    const kes::NString fallback = kes::FallbackFolder();
    if (dialog.Preset(fallback, reason)) return true;
    kes::Dialogs().ShowMessage(
        owner, kes::CannotEnterText(fallback, QString::fromStdString(reason), false));
    return false;
}

}  // namespace

void MainWindow::SearchDirClick(QPushButton* sender) {
    kes::NString* current = nullptr;
    QString role;
    if (sender == BtnFmDir) {
        current = &CopyFileDt.Source;
        role = u"コピー元"_s;
    } else if (sender == BtnToDir) {
        current = &CopyFileDt.Destination;
        role = u"コピー先"_s;
    } else {
        return;
    }

    auto* dialog = new FolderPicker(this);
    fmFolderSel = dialog;
    dialog->setWindowTitle(role + u"ドライブ＆フォルダーの選択"_s);
    if (!PresetDialog(*dialog, this, *current)) {
        delete dialog;
        return;
    }

    const QPointer<FolderPicker> alive = dialog;
    const int result = dialog->exec();
    if (!alive) return;  // gone with its owner while it was open
    if (result != QDialog::Accepted) {
        // Closed by the window manager (its close button, Alt+F4), not by "決 定": the user
        // did not choose the folder the list happens to show.
        delete dialog;
        return;
    }

    kes::NString folder = dialog->Folder();
    // A drive root is held without its separator ("C:"); the POSIX root stays "/".
    if (folder.size() > 1 && folder.back() == kes::kSep) folder.pop_back();
    delete dialog;
    TakeFolder(sender, folder);
}

void MainWindow::TakeFolder(QPushButton* which, const kes::NString& folder) {
    if (which != BtnFmDir && which != BtnToDir) return;
    (which == BtnFmDir ? CopyFileDt.Source : CopyFileDt.Destination) = folder;
    (which == BtnFmDir ? EdFmData : EdToData)->setText(kes::NativeToQt(folder));
    if (!IsBlank(CopyFileDt.Source) && !IsBlank(CopyFileDt.Destination)) BtnEnableSet(true);
    ListModel()->Reset();
}
