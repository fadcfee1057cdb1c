// A folder box of the main window: it shows the folder in use, which can be selected
// and copied but not edited, so what is shown is always what is used. A folder dropped
// from a file manager sets it, as the picker would.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <optional>

#include "NativeString.h"

class QMimeData;

namespace kes {

class FolderEdit final : public QLineEdit {
    Q_OBJECT
  public:
    explicit FolderEdit(QWidget* parent = nullptr);

    // Drops are taken only while `gate` (the box's "参 照" button) is enabled, that is
    // whenever the folder may be chosen at all.
    void SetDropGate(QWidget* gate) { gate_ = gate; }

  signals:
    void FolderDropped(const kes::NString& folder);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    bool Takes(const QMimeData* mime) const;
    QPointer<QWidget> gate_;
};

// The one folder of this machine that a dropped URL list names, with the bytes of its
// name exactly as the URL carries them (names need not be UTF-8). Nothing when the list
// holds anything else: several entries, a file, another host, another scheme, a folder
// that does not exist, a path written with "." or ".." or empty parts.
std::optional<NString> DroppedFolder(const QMimeData& mime);

}  // namespace kes
