// The classic directory list box: the open folder's path from the drive's root, then
// its subfolders, indented; a double click or Enter opens a folder. It keeps its own
// current folder and never moves the process's current directory.
#pragma once

#include <QListView>
#include <string>
#include <vector>

#include "NativeString.h"

namespace kes {

class DirTreeModel;

class DirListBox : public QListView {
    Q_OBJECT
  public:
    explicit DirListBox(QWidget* parent = nullptr);

    // The drives known to the picker, so that a folder can be placed on its drive.
    void SetDrives(std::vector<NString> drives);

    // The open folder: a full path, a drive's root with its separator ("C:\", "/").
    const NString& Folder() const;
    // Opens a folder on whatever drive holds it. Returns false, with the OS reason,
    // when the folder cannot be entered; the list then stays as it was.
    bool OpenFolder(const NString& folder, std::string& reason);

    const NString& Drive() const { return drive_; }
    // Opens the root of a drive; false, with the reason, when it cannot be entered.
    bool OpenDrive(const NString& drive, std::string& reason);

    DirTreeModel* Model() const { return model_; }

  signals:
    // The open folder changed.
    void FolderChanged();
    // Opening a folder picked in the list failed.
    void OpenFailed(const kes::NString& folder, const QString& reason);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool ShowFolder(const NString& folder, const NString& drive, std::string& reason);
    void OpenRow(int row);
    void SelectFolderRow();

    DirTreeModel* model_ = nullptr;
    std::vector<NString> drives_;
    NString drive_;
};

// The message for a folder (or drive) that cannot be entered.
QString CannotEnterText(const NString& folder, const QString& reason, bool isDrive);

}  // namespace kes
