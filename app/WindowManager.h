// What an X11 window manager is asked and tells about our windows beyond what Qt's
// window flags carry: the frame it will draw before a window is shown, later changes
// of that frame, and the title-bar buttons. Off X11 every call does nothing.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QMargins>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace kes {

// The frame of `window`, a window that exists but is not shown yet. Platforms that
// frame windows themselves know it at once; under X11 the window manager is asked
// for its estimate (_NET_REQUEST_FRAME_EXTENTS). Nothing when nobody can tell.
std::optional<QMargins> FrameBeforeShow(QWidget& window);

// The frame of a shown window as Qt knows it (null while the window manager has not
// framed the window yet).
QMargins FrameOf(const QWidget& window);

enum class TitleButtons {
    None,       // no system menu, no minimise, maximise or close button
    CloseOnly,  // a close button only
};

// Asks for `buttons` on `window` before it is shown: in the Motif hints that most
// window managers honour, and, where the window manager is Openbox, which lets those
// hints remove no button, in the window type it does go by (a toolbar window keeps
// only its close button). Openbox keeps a close button on every window with a title
// bar, so under it None gives a close button too.
void AskTitleButtons(QWidget& window, TitleButtons buttons);

// Calls `changed` (from the event loop) whenever the X11 window manager sets new frame
// extents on `window`; Qt itself sends the widget no event for that.
class FrameWatch final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
  public:
    explicit FrameWatch(QWidget& window);
    ~FrameWatch() override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

  signals:
    void Changed();

  private:
    QPointer<QWidget> window_;
    quint32 atom_ = 0;
};

}  // namespace kes
