// The export's host in the window: its one kind of message goes through the window's
// boxes, over the window that asked for the export.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "Dialogs.h"
#include "SpreadsheetExport.h"

namespace kes {

class ExportHost final : public IExportHost {
  public:
    explicit ExportHost(QWidget* owner) : owner_(owner) {}
    void ShowMessage(const std::string& text) override {
        Dialogs().ShowMessage(owner_, QString::fromStdString(text));
    }

  private:
    QWidget* owner_;
};

}  // namespace kes
