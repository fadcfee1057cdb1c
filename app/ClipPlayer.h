// The progress window's animation control and the clips it plays: small looping
// pictures drawn with QPainter, one for each value of CommonClip from 1 to 8.
#pragma once

#include <QSize>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace kes {

// What a clip is made of. Frames are drawn on the fly, so a clip is only its frame
// size, its length and the time each frame stays up.
struct ClipInfo {
    QSize FrameSize;     // every frame of the clip has this size
    int FrameCount = 0;  // 0: no clip
    int FrameMs = 0;     // time between two frames
};

// Whether a value names one of the clips (1 to 8).
bool IsClip(int avi);

// The clip of a value; a value that names no clip gets an empty ClipInfo.
//   1 find folder, 2 find file, 3 find computer, 4 copy files,
//   5 copy file:          272 x 60, the width of the system clips they stand in for
//   6 recycle file, 7 empty recycle bin: 200 x 64, a bin is taller than it is wide
//   8 delete file:        272 x 60
// All play at 15 frames a second; a loop lasts about two seconds.
ClipInfo ClipOf(int avi);

// Draws frame `frame` (0 to FrameCount - 1) of clip `avi` with the frame's top-left
// corner at the painter's origin. The background is left as it is (the clips are
// transparent); nothing is drawn outside the frame.
void PaintClipFrame(QPainter& painter, int avi, int frame);

// The animation control: holds one clip, takes the clip's frame size as its own,
// draws the clip centred over its own background and loops it while it is active.
// The timer only runs while the control is on screen, so a hidden window costs nothing.
class ClipPlayer : public QWidget {
    Q_OBJECT
public:
    explicit ClipPlayer(QWidget* parent = nullptr);

    // Gives the control a clip. A change of clip opens the new one: the control
    // takes its frame size and goes back to its first frame.
    void SetCommonAVI(int avi);
    int CommonAVI() const { return avi_; }
    const ClipInfo& Clip() const { return clip_; }

    // Playing starts from the first frame and repeats until Stop().
    void Play();
    void Stop();
    bool Active() const { return active_; }
    // Whether frames are being advanced right now (active and visible).
    bool Ticking() const { return timer_.isActive(); }

    int FrameIndex() const { return frame_; }

public slots:
    // Shows the next frame; after the last one the first comes again.
    void NextFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void UpdateTimer();

    int avi_ = 0;
    ClipInfo clip_;
    int frame_ = 0;
    bool active_ = false;
    QTimer timer_;
};

}  // namespace kes
