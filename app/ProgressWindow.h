// The progress window: a small modeless window over the middle of the main window
// that loops a clip (searching, copying, deleting) while a long command works.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "ClipPlayer.h"

namespace kes {

class ProgressWindow : public QWidget {
    Q_OBJECT
  public:
    // A hidden tool window of `owner`: it stays over it and is destroyed with it.
    explicit ProgressWindow(QWidget* owner = nullptr);

    // Sizes the window from the clip's frame, centres it over `over`, captions it with
    // `caption`, shows it modeless and starts the clip. Returns at once. A value that
    // names no clip (Clip::None included) plays Clip::FindFolder.
    void Start(QWidget* over, const QString& caption, Clip clip);

    // Hides and destroys the window the next time the message queue is handled,
    // not inside the call. Shown or hidden, it does not matter.
    void Release();

  private:
    // At the top-left corner of the window; its object name is "Animate".
    ClipPlayer* player_ = nullptr;
};

// The clip player's left edge in a window whose outer width came out as
// `outerWidth` for a player `playerWidth` wide: 0 when the window is exactly
// player + 4, centred when it is wider. Never so far right that a client area
// `clientWidth` wide would cut the player off, never left of 0.
int PlayerLeft(int outerWidth, int playerWidth, int clientWidth);

// The outer top-left corner that centres a window of outer size `outer` over a
// window whose outer rectangle is `over`. Halves are truncated towards zero,
// so a window wider than the one it covers still sits in the middle of it.
QPoint CentreOver(const QRect& over, const QSize& outer);

}  // namespace kes
