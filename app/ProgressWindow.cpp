#include "ProgressWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "ClipPlayer.h"
#include "WindowManager.h"

QPointer<ProgressWindow> fmAnimate;

namespace {

// Room around the clip control, window frame included.
constexpr int kExtraWidth = 4;
constexpr int kExtraHeight = 24;

// The frame the window system puts around the window. Windows and the offscreen
// platform know it as soon as the native window exists. An X11 window manager only
// tells it once the window is up; until then the main window's frame is the best
// guess, since a window manager frames its windows alike.
QMargins FrameMarginsOf(QWidget* window, const QWidget* mainForm) {
    window->winId();  // makes the native window, without showing it
    const QWindow* handle = window->windowHandle();
    const QMargins own = handle ? handle->frameMargins() : QMargins();
    if (!own.isNull() || window->isVisible() || !mainForm || !mainForm->isVisible()) return own;
    const QRect outer = mainForm->frameGeometry();
    const QRect inner = mainForm->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

QRect OuterRectOf(const QWidget* form) {
    if (form) return form->frameGeometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* owner)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("アニメーション"));
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // Closing it by its close button only hides it; it must never end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* control = new kes::ClipPlayer(this);
    control->move(0, 0);
    Animate = control;
    kes::AskTitleButtons(*this, kes::TitleButtons::CloseOnly);
}

void ProgressWindow::AnimateStart(QWidget* MainForm, const QString& Comment, int ComnAVI) {
    auto* control = static_cast<kes::ClipPlayer*>(Animate);

    const int avi = kes::IsClip(ComnAVI) ? ComnAVI : aviFindFolder;
    control->SetCommonAVI(avi);

    // The outer size is the control's plus 4 and 24. The client area never gets
    // smaller than the control, so a thicker frame than that widens the window
    // rather than cutting the clip.
    const QMargins frame = FrameMarginsOf(this, MainForm);
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize controlSize = control->size();
    const QSize asked = controlSize + QSize(kExtraWidth, kExtraHeight);
    setFixedSize((asked - frameExtra).expandedTo(controlSize));

    const int outerWidth = width() + frameExtra.width();
    control->move(kes::AnimateLeft(outerWidth, controlSize.width(), width()), 0);

    const QPoint outerTopLeft = kes::CentreOver(OuterRectOf(MainForm), size() + frameExtra);
    setGeometry(QRect(outerTopLeft + QPoint(frame.left(), frame.top()), size()));

    setWindowTitle(Comment);
    show();
    raise();
    control->Play();
}

void ProgressWindow::Release() {
    deleteLater();
}

namespace kes {

int AnimateLeft(int outerWidth, int controlWidth, int clientWidth) {
    const int centred = (outerWidth - controlWidth - kExtraWidth) / 2;
    return std::clamp(centred, 0, std::max(0, clientWidth - controlWidth));
}

QPoint CentreOver(const QRect& over, const QSize& outer) {
    return QPoint(over.left() + (over.width() - outer.width()) / 2,
                  over.top() + (over.height() - outer.height()) / 2);
}

}  // namespace kes
