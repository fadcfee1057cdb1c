/*
 * Asks the user through modal QMessageBox windows, reached through one swappable global pointer
 * that starts at, and falls back to, a built-in instance.
 */
#include "Dialogs.h"

#include <QMessageBox>

namespace kes {

namespace {

class MessageBoxDialogs final : public IDialogs {
  public:
    void ShowMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
        box.exec();
    }
    bool ConfirmWarning(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::Warning, QString(), text, QMessageBox::Yes | QMessageBox::No,
                        parent);
        // No is the button Enter presses, so confirming takes a deliberate choice.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }
};

MessageBoxDialogs g_real;
IDialogs* g_current = &g_real;

}  // namespace

IDialogs& Dialogs() {
    return *g_current;
}
void SetDialogs(IDialogs* dialogs) {
    g_current = dialogs ? dialogs : &g_real;
}

}  // namespace kes
