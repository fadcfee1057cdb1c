// The folder picker: a drive box over a folder list. Its result is the folder the
// list shows when "決 定" closes it; there is no cancel.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

#include "NativeString.h"

class QLabel;
class QPushButton;

namespace kes {

class DirListBox;
class DriveComboBox;

class FolderPicker : public QDialog {
    Q_OBJECT
  public:
    explicit FolderPicker(QWidget* parent = nullptr);

    // Sets the drive box to the drive of `folder`, then the folder list to that
    // drive and folder. False, with the OS reason, when the folder cannot be entered;
    // the drive box then still shows the list's drive.
    bool Preset(const NString& folder, std::string& reason);

    // The folder the list shows: the choice once "決 定" has closed the dialog.
    const NString& Folder() const;

  protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Place();
    void LayOut();
    void OnFirstActivation();
    void OpenChosenDrive();
    void ShowOpenFolder();
    void ShowEnterFailure(const NString& folder, const QString& reason, bool isDrive);

    // Each keeps its control name as its object name: "STxDrive", "DriveComb",
    // "STxFolder", "DirListBox", "BtnSelect" and "STxSelect".
    QLabel* driveLabel_ = nullptr;
    DriveComboBox* driveBox_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    DirListBox* folderList_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QLabel* openFolderLabel_ = nullptr;

    bool activated_ = false;
};

}  // namespace kes
