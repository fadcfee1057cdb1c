// The progress window's animation control and the clips it plays: small looping
// pictures drawn with QPainter, one for each clip from FindFolder to DeleteFile.
#pragma once

#include <QSize>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace kes {

// The clips a progress window can play, numbered as the system's common clips they
// stand in for. A value outside FindFolder..DeleteFile names no clip.
enum class Clip : int {
    None = 0,
    FindFolder,
    FindFile,
    FindComputer,
    CopyFiles,
    CopyFile,
    RecycleFile,
    EmptyRecycleBin,
    DeleteFile
};

// What a clip is made of. Frames are drawn on the fly, so a clip is only its frame
// size, its length and the time each frame stays up.
struct ClipInfo {
    QSize FrameSize;     // every frame of the clip has this size
    int FrameCount = 0;  // 0: no clip
    int FrameMs = 0;     // time between two frames
};

// Whether a value names one of the clips.
bool IsClip(Clip clip);

// What a clip is made of; a value that names no clip gets an empty ClipInfo.
//   find folder, find file, find computer, copy files,
//   copy file:        272 x 60, the width of the system clips they stand in for
//   recycle file, empty recycle bin: 200 x 64, a bin is taller than it is wide
//   delete file:      272 x 60
// All play at 15 frames a second; a loop lasts about two seconds.
ClipInfo ClipOf(Clip clip);

// Draws frame `frame` (0 to FrameCount - 1) of `clip` with the frame's top-left
// corner at the painter's origin. The background is left as it is (the clips are
// transparent); nothing is drawn outside the frame.
void PaintClipFrame(QPainter& painter, Clip clip, int frame);

// The animation control: holds one clip, takes the clip's frame size as its own,
// draws the clip centred over its own background and loops it while it is active.
// The timer only runs while the control is on screen, so a hidden window costs nothing.
class ClipPlayer : public QWidget {
    Q_OBJECT
  public:
    explicit ClipPlayer(QWidget* parent = nullptr);

    // Gives the control a clip. A change of clip opens the new one: the control
    // takes its frame size and goes back to its first frame.
    void SetClip(kes::Clip clip);
    kes::Clip CurrentClip() const { return clip_; }
    const ClipInfo& Info() const { return info_; }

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

    kes::Clip clip_ = Clip::None;
    ClipInfo info_;
    int frame_ = 0;
    bool active_ = false;
    QTimer timer_;
};

}  // namespace kes
