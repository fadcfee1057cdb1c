/*
 * Keeps the combo box items and drives_ in the same order, so the current index finds the native
 * name and the displayed text is never converted back. Both setters block the box's signals while
 * they change it.
 */
#include "DriveComboBox.h"

#include <QSignalBlocker>
#include <QStyle>
#include <algorithm>

#include "FolderText.h"

namespace kes {

DriveComboBox::DriveComboBox(QWidget* parent) : QComboBox(parent) {}

void DriveComboBox::SetDrives(std::vector<NString> drives) {
    QSignalBlocker block(this);
    clear();
    drives_ = std::move(drives);
    const QIcon icon = style()->standardIcon(QStyle::SP_DriveHDIcon);
    for (const auto& d : drives_) addItem(icon, NativeToQt(d));
}

NString DriveComboBox::Drive() const {
    const int i = currentIndex();
    if (i < 0 || static_cast<std::size_t>(i) >= drives_.size()) return {};
    return drives_[static_cast<std::size_t>(i)];
}

void DriveComboBox::SetDrive(const NString& drive) {
    QSignalBlocker block(this);
    auto it = std::find(drives_.begin(), drives_.end(), drive);
    if (it == drives_.end()) {
        // Appended to vector and box alike, so the indexes still match. push_back may reallocate,
        // hence the fresh iterator.
        drives_.push_back(drive);
        addItem(style()->standardIcon(QStyle::SP_DriveNetIcon), NativeToQt(drive));
        it = std::prev(drives_.end());
    }
    setCurrentIndex(static_cast<int>(it - drives_.begin()));
}

}  // namespace kes
