// The progress window: a small modeless window over the middle of the main window
// that loops a clip (searching, copying, deleting) while a long command works.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

// The clips a progress window can play.
enum CommonClip {
    aviNone = 0,
    aviFindFolder,
    aviFindFile,
    aviFindComputer,
    aviCopyFiles,
    aviCopyFile,
    aviRecycleFile,
    aviEmptyRecycle,
    aviDeleteFile
};

class ProgressWindow : public QWidget {
    Q_OBJECT
public:
    // A hidden tool window of `owner`: it stays over it and is destroyed with it.
    explicit ProgressWindow(QWidget* owner = nullptr);

    // Sizes the window from the clip's frame, centres it over MainForm, captions it
    // with Comment, shows it modeless and starts the clip. Returns at once.
    // A value that names no clip (aviNone included) plays aviFindFolder.
    void AnimateStart(QWidget* MainForm, const QString& Comment, int ComnAVI);

    // Hides and destroys the window the next time the message queue is handled,
    // not inside the call. Shown or hidden, it does not matter.
    void Release();

    // The clip control, a kes::ClipPlayer, at the top-left corner of the window.
    QWidget* Animate = nullptr;
};

// The progress window in use.
extern QPointer<ProgressWindow> fmAnimate;

namespace kes {

// The clip control's left edge in a window whose outer width came out as
// `outerWidth` for a control `controlWidth` wide: 0 when the window is exactly
// control + 4, centred when it is wider. Never so far right that a client area
// `clientWidth` wide would cut the control off, never left of 0.
int AnimateLeft(int outerWidth, int controlWidth, int clientWidth);

// The outer top-left corner that centres a window of outer size `outer` over a
// window whose outer rectangle is `over`. Halves are truncated towards zero,
// so a window wider than the one it covers still sits in the middle of it.
QPoint CentreOver(const QRect& over, const QSize& outer);

}  // namespace kes
