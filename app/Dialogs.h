// The modal boxes of the window behind one interface, so tests can answer them.
#pragma once

#include <QString>

class QWidget;

namespace kes {

class IDialogs {
  public:
    virtual ~IDialogs() = default;
    // A plain modal message with an OK button.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
    // A warning with Yes and No; true only for Yes (closing it otherwise is No).
    virtual bool ConfirmWarning(QWidget* parent, const QString& text) = 0;
};

// The boxes in use: real QMessageBox ones unless a test has set its own.
IDialogs& Dialogs();
// Sets the boxes (nullptr: back to the real ones). The caller keeps ownership.
void SetDialogs(IDialogs* dialogs);

}  // namespace kes
