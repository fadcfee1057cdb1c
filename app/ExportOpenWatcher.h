// The openers of finished exports, asked now and then: the window never waits for
// one, and a failure that comes late is still shown, with the file's path.
#pragma once

#include <QObject>
#include <vector>

#include "ShellOpen.h"
#include "SpreadsheetExport.h"

class QTimer;

namespace kes {

class MainWindow;

class ExportOpenWatcher final : public QObject {
  public:
    explicit ExportOpenWatcher(MainWindow& owner);

    void Add(std::vector<PendingOpen> opens);

  private:
    void Poll();

    MainWindow& owner_;
    QTimer* timer_;
    PendingOpenWatch watch_;
    bool busy_ = false;
};

}  // namespace kes
