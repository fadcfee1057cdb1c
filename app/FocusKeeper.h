// Keeps the keyboard focus of a window across a command that disables controls. Qt
// moves the focus of a disabled control on to the next one in the tab order, which in
// the main window is End: a Space typed after the command would end the program.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace kes {

class FocusKeeper {
  public:
    // `window`: whose focus is kept; `fallback`: takes the focus at the end when the
    // control that had it is still disabled then.
    FocusKeeper(QWidget& window, QWidget* fallback)
        : window_(&window), fallback_(fallback), had_(window.focusWidget()) {}
    ~FocusKeeper() { Restore(); }
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

    void Restore() {
        if (!window_) return;
        QWidget* target = had_ && had_->isEnabled() && had_->isVisible() ? had_.data() : nullptr;
        if (!target && had_ && fallback_ && fallback_->isEnabled()) target = fallback_;
        if (target) target->setFocus(Qt::OtherFocusReason);
        window_ = nullptr;
    }

  private:
    QPointer<QWidget> window_;
    QPointer<QWidget> fallback_;
    QPointer<QWidget> had_;
};

}  // namespace kes
