#include "ProgressWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>

#include "ClipPlayer.h"
#include "WindowManager.h"

namespace kes {

namespace {

// Room around the clip player, window frame included.
constexpr int kExtraWidth = 4;
constexpr int kExtraHeight = 24;

// The frame the window system puts around the window. Windows and the offscreen
// platform know it as soon as the native window exists. An X11 window manager only
// tells it once the window is up; until then the main window's frame is the best
// guess, since a window manager frames its windows alike.
QMargins FrameMarginsOf(QWidget* window, const QWidget* over) {
    window->winId();  // makes the native window, without showing it
    const QWindow* handle = window->windowHandle();
    const QMargins own = handle ? handle->frameMargins() : QMargins();
    if (!own.isNull() || window->isVisible() || !over || !over->isVisible()) return own;
    const QRect outer = over->frameGeometry();
    const QRect inner = over->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

QRect OuterRectOf(const QWidget* window) {
    if (window) return window->frameGeometry();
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
    player_ = new ClipPlayer(this);
    player_->setObjectName(QStringLiteral("Animate"));
    player_->move(0, 0);
    AskTitleButtons(*this, TitleButtons::CloseOnly);
}

void ProgressWindow::Start(QWidget* over, const QString& caption, Clip clip) {
    player_->SetClip(IsClip(clip) ? clip : Clip::FindFolder);

    // The outer size is the player's plus 4 and 24. The client area never gets
    // smaller than the player, so a thicker frame than that widens the window
    // rather than cutting the clip.
    const QMargins frame = FrameMarginsOf(this, over);
    const QSize frameExtra(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize playerSize = player_->size();
    const QSize asked = playerSize + QSize(kExtraWidth, kExtraHeight);
    setFixedSize((asked - frameExtra).expandedTo(playerSize));

    const int outerWidth = width() + frameExtra.width();
    player_->move(PlayerLeft(outerWidth, playerSize.width(), width()), 0);

    const QPoint outerTopLeft = CentreOver(OuterRectOf(over), size() + frameExtra);
    setGeometry(QRect(outerTopLeft + QPoint(frame.left(), frame.top()), size()));

    setWindowTitle(caption);
    show();
    raise();
    player_->Play();
}

void ProgressWindow::Release() {
    deleteLater();
}

int PlayerLeft(int outerWidth, int playerWidth, int clientWidth) {
    const int centred = (outerWidth - playerWidth - kExtraWidth) / 2;
    return std::clamp(centred, 0, std::max(0, clientWidth - playerWidth));
}

QPoint CentreOver(const QRect& over, const QSize& outer) {
    return QPoint(over.left() + (over.width() - outer.width()) / 2,
                  over.top() + (over.height() - outer.height()) / 2);
}

}  // namespace kes
