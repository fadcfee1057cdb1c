// The drive box: the machine's drives by their native names, read and set as such.
#pragma once

#include <QComboBox>
#include <vector>

#include "NativeString.h"

namespace kes {

class DriveComboBox : public QComboBox {
    Q_OBJECT
  public:
    explicit DriveComboBox(QWidget* parent = nullptr);

    // Replaces the items; the first becomes the chosen one.
    void SetDrives(std::vector<NString> drives);
    const std::vector<NString>& Drives() const { return drives_; }

    // The chosen drive; empty when there is none.
    NString Drive() const;
    // Chooses a drive, adding it when it is not listed (a network share named by
    // path). Choosing in code does not report a change: only the user's choice does.
    void SetDrive(const NString& drive);

  private:
    std::vector<NString> drives_;
};

}  // namespace kes
