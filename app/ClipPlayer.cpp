/*
 * Draws short looping animations from code, without stored pictures, and plays them in a widget.
 * Two tables indexed by the clip's value tie the parts together: kClips gives size, length and
 * pace, kPainters the function that draws the loop at position t. PaintClipFrame() turns a frame
 * number into t, so a picture depends on nothing but the clip and that number. ClipPlayer advances
 * the number on a timer, and changes of clip, activity or visibility go through UpdateTimer(),
 * which decides whether the timer runs.
 */
#include "ClipPlayer.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <array>
#include <cmath>

namespace kes {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrameMs = 66;  // 15 frames a second: smooth enough, and next to free

// The range IsClip() accepts. Both tables have kLastClip + 1 = 9 slots, so a clip added to the
// enum needs this bound moved and a row in each table, in the enum's order.
constexpr int kFirstClip = static_cast<int>(Clip::FindFolder);
constexpr int kLastClip = static_cast<int>(Clip::DeleteFile);

// Indexed by the clip's value; 0 stands for "no clip".
const std::array<ClipInfo, kLastClip + 1> kClips{{
    {QSize(), 0, 0},
    {QSize(272, 60), 32, kFrameMs},  // find folder
    {QSize(272, 60), 32, kFrameMs},  // find file
    {QSize(272, 60), 32, kFrameMs},  // find computer
    {QSize(272, 60), 30, kFrameMs},  // copy files
    {QSize(272, 60), 30, kFrameMs},  // copy file
    {QSize(200, 64), 30, kFrameMs},  // recycle file
    {QSize(200, 64), 30, kFrameMs},  // empty recycle bin
    {QSize(272, 60), 30, kFrameMs},  // delete file
}};

// The pictures' colours, the same on every style so that the clips look alike
// everywhere.
const QColor kFolderLine(150, 112, 24);
const QColor kFolderBack(232, 184, 64);
const QColor kFolderFrontTop(255, 221, 120);
const QColor kFolderFront(244, 196, 72);
const QColor kPageLine(104, 104, 112);
const QColor kPageFold(214, 214, 222);
const QColor kTextLine(150, 164, 190);
const QColor kRim(48, 56, 72);
const QColor kHandle(110, 72, 40);
const QColor kLensInside(230, 242, 252);
const QColor kGlassTint(120, 180, 240, 60);
const QColor kCaseLine(92, 92, 96);
const QColor kCase(222, 218, 208);
const QColor kScreenTop(84, 150, 226);
const QColor kScreenBottom(24, 74, 160);
const QColor kCable(112, 112, 120);
const QColor kBinLine(70, 92, 84);
const QColor kBinInside(88, 108, 100);
const QColor kBinLight(196, 214, 206);
const QColor kBinDark(138, 162, 152);
const QColor kBall(246, 246, 240);
const QColor kBallLine(140, 140, 136);

QPointF Lerp(QPointF a, QPointF b, double s) {
    return a + (b - a) * s;
}

// Slow at both ends, like a thrown object leaving and landing.
double EaseInOut(double s) {
    return (1.0 - std::cos(kPi * s)) / 2.0;
}

// A folder is drawn in two parts so that a paper can be seen going in or out
// between its back and its front.
void DrawFolderBack(QPainter& p, const QRectF& r) {
    const qreal tabH = r.height() * 0.18;
    QPainterPath path;
    path.moveTo(r.left(), r.bottom());
    path.lineTo(r.left(), r.top() + 1.5);
    path.lineTo(r.left() + 1.5, r.top());
    path.lineTo(r.left() + r.width() * 0.36, r.top());
    path.lineTo(r.left() + r.width() * 0.44, r.top() + tabH);
    path.lineTo(r.right() - 1.5, r.top() + tabH);
    path.lineTo(r.right(), r.top() + tabH + 1.5);
    path.lineTo(r.right(), r.bottom());
    path.closeSubpath();
    p.setPen(QPen(kFolderLine, 1));
    p.setBrush(kFolderBack);
    p.drawPath(path);
}

void DrawFolderFront(QPainter& p, const QRectF& r) {
    // Covers only the lower 60%, so a page between back and front still shows above it. In a copy
    // folder (top 22, height 34) the front starts at 35.6, while a page centred at 38 reaches well
    // above that.
    const QRectF front(r.left(), r.top() + r.height() * 0.40, r.width(), r.height() * 0.60);
    QLinearGradient fill(front.topLeft(), front.bottomLeft());
    fill.setColorAt(0, kFolderFrontTop);
    fill.setColorAt(1, kFolderFront);
    p.setPen(QPen(kFolderLine, 1));
    p.setBrush(fill);
    p.drawRoundedRect(front, 1.5, 1.5);
}

void DrawFolder(QPainter& p, const QRectF& r) {
    DrawFolderBack(p, r);
    DrawFolderFront(p, r);
}

// A sheet with a folded corner and a few lines of text, upright in `r`.
void DrawPage(QPainter& p, const QRectF& r) {
    const qreal c = r.width() * 0.3;
    const QPolygonF body{QPointF(r.left(), r.top()), QPointF(r.right() - c, r.top()),
                         QPointF(r.right(), r.top() + c), QPointF(r.right(), r.bottom()),
                         QPointF(r.left(), r.bottom())};
    p.setPen(QPen(kPageLine, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(body);
    const QPolygonF fold{QPointF(r.right() - c, r.top()), QPointF(r.right() - c, r.top() + c),
                         QPointF(r.right(), r.top() + c)};
    p.setBrush(kPageFold);
    p.drawPolygon(fold);
    p.setPen(QPen(kTextLine, 1));
    int line = 0;
    // Lines level with the fold stop short of it, and every third one is a quarter of the width
    // shorter. A page 16 wide and 21 high gets six lines, the fold shortening only the first.
    for (qreal y = r.top() + 3.5; y < r.bottom() - 2; y += 3, ++line) {
        const qreal right = (y < r.top() + c + 1) ? r.right() - c - 2 : r.right() - 3;
        const qreal shorten = (line % 3 == 2) ? r.width() * 0.25 : 0;
        p.drawLine(QPointF(r.left() + 3, y), QPointF(right - shorten, y));
    }
}

// A page centred on `centre`, turned by `angle` degrees and scaled by `scale`.
void DrawPageAt(QPainter& p, QPointF centre, qreal angle, qreal scale = 1.0) {
    constexpr qreal kW = 16;
    constexpr qreal kH = 21;
    p.save();
    // The page is drawn around the origin, so moving the origin to `centre` first makes it turn
    // and shrink about its own middle.
    p.translate(centre);
    p.rotate(angle);
    p.scale(scale, scale);
    DrawPage(p, QRectF(-kW / 2, -kH / 2, kW, kH));
    p.restore();
}

// A desktop computer: a monitor on a foot.
void DrawComputer(QPainter& p, const QRectF& r) {
    const QRectF monitor(r.left(), r.top(), r.width(), r.height() * 0.74);
    p.setPen(QPen(kCaseLine, 1));
    p.setBrush(kCase);
    p.drawRoundedRect(monitor, 2, 2);
    const QRectF screen = monitor.adjusted(3, 3, -3, -4);
    QLinearGradient glow(screen.topLeft(), screen.bottomRight());
    glow.setColorAt(0, kScreenTop);
    glow.setColorAt(1, kScreenBottom);
    p.setBrush(glow);
    p.drawRect(screen);
    const qreal cx = r.center().x();
    const QPolygonF neck{QPointF(cx - 3, monitor.bottom()), QPointF(cx + 3, monitor.bottom()),
                         QPointF(cx + 4, r.bottom() - 3), QPointF(cx - 4, r.bottom() - 3)};
    p.setBrush(kCase);
    p.drawPolygon(neck);
    p.drawRoundedRect(QRectF(cx - r.width() * 0.3, r.bottom() - 3, r.width() * 0.6, 3), 1, 1);
}

// A magnifying glass whose lens is centred on `c`; the handle points down right.
void DrawMagnifierFrame(QPainter& p, QPointF c, qreal radius) {
    // A diagonal of length 1, so its factors are distances from the lens centre. With radius 14
    // the handle runs from 18 to 28 and the collar from 14 to 18.5, overlapping it.
    const QPointF dir(0.7071, 0.7071);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kHandle, radius * 0.42, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + dir * (radius + 4), c + dir * (radius * 2.0));
    p.setPen(QPen(kRim, radius * 0.3, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(c + dir * radius, c + dir * (radius + 4.5));
    p.setBrush(kGlassTint);
    p.setPen(QPen(kRim, 2.5));
    p.drawEllipse(c, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 220), 1.5, Qt::SolidLine, Qt::RoundCap));
    const qreal g = radius * 0.62;
    p.drawArc(QRectF(c.x() - g, c.y() - g, 2 * g, 2 * g), 100 * 16, 60 * 16);
}

// A bin in two parts, like the folder: what falls in passes between them.
void DrawBinBack(QPainter& p, const QRectF& r) {
    const QRectF opening(r.left(), r.top(), r.width(), r.height() * 0.2);
    p.setPen(QPen(kBinLine, 1));
    p.setBrush(kBinInside);
    p.drawEllipse(opening);
}

void DrawBinFront(QPainter& p, const QRectF& r) {
    const QRectF opening(r.left(), r.top(), r.width(), r.height() * 0.2);
    const qreal midY = opening.center().y();
    const qreal foot = r.width() * 0.13;
    QPainterPath body;
    body.moveTo(r.left(), midY);
    body.lineTo(r.left() + foot, r.bottom() - 2);
    body.quadTo(r.center().x(), r.bottom() + 2, r.right() - foot, r.bottom() - 2);
    body.lineTo(r.right(), midY);
    // Closes the outline along the front half of the opening: a negative sweep goes clockwise,
    // from the right end down and round to the left. The inside drawn by DrawBinBack() thus
    // remains visible above this edge.
    body.arcTo(opening, 0, -180);
    body.closeSubpath();
    QLinearGradient shade(r.topLeft(), r.topRight());
    shade.setColorAt(0, kBinDark);
    shade.setColorAt(0.35, kBinLight);
    shade.setColorAt(1, kBinDark);
    p.setPen(QPen(kBinLine, 1));
    p.setBrush(shade);
    p.drawPath(body);
    // Ribs from the rim down to the foot.
    p.setPen(QPen(kBinLine.lighter(115), 1));
    // kRibs counts the gaps, so four ribs are drawn; 0 and 5 would fall on the bin's sides. The
    // sine lowers the tops towards the middle, roughly following the curve of the front rim.
    constexpr int kRibs = 5;
    for (int i = 1; i < kRibs; ++i) {
        const double s = static_cast<double>(i) / kRibs;
        const qreal topX = r.left() + r.width() * s;
        const qreal angle = kPi * (1.0 - s);
        const qreal topY = midY + opening.height() / 2 * std::sin(angle) + 1.5;
        const qreal footX = r.left() + foot + (r.width() - 2 * foot) * s;
        p.drawLine(QPointF(topX, topY), QPointF(footX, r.bottom() - 3));
    }
    // The front half of the rim, thicker, over everything that fell in.
    p.setPen(QPen(kBinLine, 2));
    p.setBrush(Qt::NoBrush);
    p.drawArc(opening, 0, -180 * 16);
}

// A crumpled ball of paper: an uneven outline and a few creases.
void DrawBall(QPainter& p, QPointF c, qreal radius, qreal turn = 0) {
    constexpr int kCorners = 9;
    constexpr double kBumps[kCorners] = {1.0, 0.82, 0.97, 0.86, 1.04, 0.8, 0.95, 0.88, 1.02};
    QPolygonF outline;
    for (int i = 0; i < kCorners; ++i) {
        const double a = turn + 2 * kPi * i / kCorners;
        outline << c + QPointF(std::cos(a), std::sin(a)) * radius * kBumps[i];
    }
    p.setPen(QPen(kBallLine, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(kBall);
    p.drawPolygon(outline);
    p.setPen(QPen(kBallLine.lighter(120), 1));
    p.drawLine(outline[0] * 0.3 + c * 0.7, outline[4] * 0.5 + c * 0.5);
    p.drawLine(outline[2] * 0.5 + c * 0.5, outline[6] * 0.3 + c * 0.7);
    p.drawLine(outline[6] * 0.3 + c * 0.7, outline[8] * 0.6 + c * 0.4);
}

// The clips. `t` is the place in the loop, from 0 up to (not including) 1.

// A row of things with a magnifying glass sweeping over them; under the lens they
// are drawn larger.
template <typename Row>
void PaintSearch(QPainter& p, double t, Row drawRow) {
    drawRow(p);
    // Both sines end where they begin, so the loop has no jump. The lens swings between x 36 and
    // 236 and bobs twice per loop; at t = 0.25 it is at (236, 24).
    const QPointF c(136 + 100 * std::sin(2 * kPi * t), 24 + 5 * std::sin(4 * kPi * t));
    constexpr qreal kRadius = 14;
    p.save();
    QPainterPath lens;
    lens.addEllipse(c, kRadius - 1, kRadius - 1);
    p.setClipPath(lens, Qt::IntersectClip);
    // Blots out the row drawn at normal size, which would otherwise show behind the enlarged one.
    p.fillPath(lens, kLensInside);
    // Scales about the lens centre: a point at c + d lands at c + 1.5 d, so what lies under the
    // middle of the glass stays in place.
    p.translate(c);
    p.scale(1.5, 1.5);
    p.translate(-c);
    drawRow(p);
    p.restore();
    DrawMagnifierFrame(p, c, kRadius);
}

constexpr int kRowItems = 4;
qreal RowCentre(int i) {
    return 34 + 68 * i;
}

void PaintFindFolder(QPainter& p, double t) {
    PaintSearch(p, t, [](QPainter& q) {
        for (int i = 0; i < kRowItems; ++i) DrawFolder(q, QRectF(RowCentre(i) - 18, 18, 36, 28));
    });
}

void PaintFindFile(QPainter& p, double t) {
    PaintSearch(p, t, [](QPainter& q) {
        for (int i = 0; i < kRowItems; ++i) DrawPage(q, QRectF(RowCentre(i) - 10, 17, 20, 27));
    });
}

void PaintFindComputer(QPainter& p, double t) {
    PaintSearch(p, t, [](QPainter& q) {
        q.setPen(QPen(kCable, 1.5));
        q.drawLine(QPointF(RowCentre(0), 50), QPointF(RowCentre(kRowItems - 1), 50));
        for (int i = 0; i < kRowItems; ++i) {
            // Set again for each computer, as DrawComputer() leaves its own pen behind.
            q.setPen(QPen(kCable, 1.5));
            q.drawLine(QPointF(RowCentre(i), 45), QPointF(RowCentre(i), 50));
            DrawComputer(q, QRectF(RowCentre(i) - 18, 16, 36, 30));
        }
    });
}

const QRectF kCopyFrom(12, 22, 52, 34);
const QRectF kCopyTo(208, 22, 52, 34);

// A page on its way from one folder to the other; `s` from 0 (inside the first)
// to 1 (inside the second).
void DrawFlyingPage(QPainter& p, double s) {
    // The eased value drives place, height and tilt together. Halfway, e is 0.5 and the page is
    // upright at (136, 12), 26 above the straight line between the folders.
    const double e = EaseInOut(s);
    const QPointF start(kCopyFrom.center().x(), 38);
    const QPointF end(kCopyTo.center().x(), 38);
    const QPointF at = Lerp(start, end, e) - QPointF(0, 26 * std::sin(kPi * e));
    DrawPageAt(p, at, -24 + 48 * e);
}

void PaintCopyFiles(QPainter& p, double t) {
    // Backs first, pages next, fronts last: this order makes a page look as if it slides out of
    // one folder and into the other.
    DrawFolderBack(p, kCopyFrom);
    DrawFolderBack(p, kCopyTo);
    constexpr int kPages = 3;
    // The pages share one flight, a third of a loop apart, and fmod() wraps them: at t = 0.5 they
    // are at 0.5, 0.833 and 0.167.
    for (int k = 0; k < kPages; ++k) DrawFlyingPage(p, std::fmod(t + double(k) / kPages, 1.0));
    DrawFolderFront(p, kCopyFrom);
    DrawFolderFront(p, kCopyTo);
}

void PaintCopyFile(QPainter& p, double t) {
    DrawFolderBack(p, kCopyFrom);
    DrawFolderBack(p, kCopyTo);
    // The page flies for most of the loop and rests in the second folder after.
    DrawFlyingPage(p, std::min(t / 0.8, 1.0));
    DrawFolderFront(p, kCopyFrom);
    DrawFolderFront(p, kCopyTo);
}

const QRectF kRecycleFrom(8, 26, 46, 32);
const QRectF kRecycleBin(138, 22, 48, 40);

void PaintRecycleFile(QPainter& p, double t) {
    DrawFolderBack(p, kRecycleFrom);
    DrawBinBack(p, kRecycleBin);
    const double s = std::min(t / 0.75, 1.0);
    const double e = EaseInOut(s);
    const QPointF start(kRecycleFrom.center().x(), 42);
    const QPointF end(kRecycleBin.center().x(), 48);
    const QPointF at = Lerp(start, end, e) - QPointF(0, 32 * std::sin(kPi * e));
    // At the end of its flight the page is shrunk to 12 x 15.75 and, centred at height 48, lies
    // wholly behind the bin's front, whose rim hangs down to 30. It stays there until the loop
    // restarts.
    DrawPageAt(p, at, 40 * e, 1.0 - 0.25 * e);
    DrawFolderFront(p, kRecycleFrom);
    DrawBinFront(p, kRecycleBin);
}

void PaintEmptyRecycle(QPainter& p, double t) {
    const QRectF bin(72, 24, 56, 38);
    DrawBinBack(p, bin);
    // What is left in the bin shows over its rim.
    DrawBall(p, QPointF(88, 28), 6.5, 0.3);
    DrawBall(p, QPointF(111, 27), 6.0, 1.1);
    DrawBall(p, QPointF(100, 25), 7.0, 2.0);
    // Balls of paper jump out of the bin, alternately left and right, and fade away.
    constexpr int kBalls = 5;
    constexpr double kLean[kBalls] = {0.9, -0.8, 0.6, -1.0, 0.75};
    for (int k = 0; k < kBalls; ++k) {
        const double u = std::fmod(t + double(k) / kBalls, 1.0);
        // Each ball rises from y 30 to about 11 at u = 0.72, then starts to sink and ends at 14.
        // The lean sets side and distance: with -1.0 the ball goes from x 94 to 36.
        const QPointF at(bin.center().x() + kLean[k] * (6 + 58 * u), 30 - 52 * u + 36 * u * u);
        p.setOpacity(std::clamp(2.0 * (1.0 - u), 0.0, 1.0));
        DrawBall(p, at, 7.0 * (1.0 - 0.35 * u), k + 6 * u * kLean[k]);
    }
    // Without this the front of the bin would take on the opacity of the last ball.
    p.setOpacity(1.0);
    DrawBinFront(p, bin);
}

void PaintDeleteFile(QPainter& p, double t) {
    const QRectF from(12, 22, 52, 34);
    DrawFolderBack(p, from);
    // The page leaves the folder, then comes apart into flakes that fade out.
    constexpr double kBreak = 0.5;
    constexpr double kGone = 0.8;
    // `u` runs over the page's own flight, not the whole loop. The squared term makes the page
    // leave fast and slow down: x goes from 38 to 188 and is already 150.5 at u = 0.5.
    auto pageAt = [&](double u) {
        const double s = 1.0 - (1.0 - u) * (1.0 - u);
        return QPointF(38 + 150 * s, 38 - 18 * std::sin(kPi * 0.6 * u));
    };
    const double u = std::min(t / kGone, 1.0);
    if (t < kGone) {
        // The page fades from t = 0.5 to 0.8 while the flakes are already out, so one passes into
        // the other; at t = 0.65 it is half gone.
        const double fade = t < kBreak ? 1.0 : 1.0 - (t - kBreak) / (kGone - kBreak);
        p.setOpacity(fade);
        DrawPageAt(p, pageAt(u), 12 * u, 1.0 - 0.3 * std::max(0.0, (t - kBreak) / (1 - kBreak)));
        p.setOpacity(1.0);
    }
    if (t >= kBreak) {
        const double d = (t - kBreak) / (1.0 - kBreak);  // 0 to 1 over the dissolving
        // The flakes start where the page is at the break, u = 0.625, and drift on only to 0.875,
        // more slowly than the fading page, so they trail behind it.
        const QPointF origin = pageAt(std::min(kBreak / kGone + d * 0.25, 1.0));
        constexpr int kFlakes = 10;
        p.setPen(Qt::NoPen);
        for (int k = 0; k < kFlakes; ++k) {
            const double angle = 2 * kPi * k / kFlakes + 0.4;
            const double reach = (16 + 5 * (k % 3)) * d;
            const QPointF at = origin + QPointF(std::cos(angle) * reach * 1.4,
                                                std::sin(angle) * reach * 0.6 - 4 * d);
            p.setOpacity(1.0 - d);
            p.setBrush(k % 2 ? kPageLine : kTextLine);
            p.drawRect(QRectF(at.x() - 2, at.y() - 2, 4, 4));
        }
        p.setOpacity(1.0);
    }
    DrawFolderFront(p, from);
}

using PaintFn = void (*)(QPainter&, double);
// In the same order as kClips and the enum. The empty slot 0 is never called, because
// PaintClipFrame() returns first for a value that is no clip.
const std::array<PaintFn, kLastClip + 1> kPainters{{
    nullptr,
    PaintFindFolder,
    PaintFindFile,
    PaintFindComputer,
    PaintCopyFiles,
    PaintCopyFile,
    PaintRecycleFile,
    PaintEmptyRecycle,
    PaintDeleteFile,
}};

}  // namespace

bool IsClip(Clip clip) {
    const int value = static_cast<int>(clip);
    return value >= kFirstClip && value <= kLastClip;
}

ClipInfo ClipOf(Clip clip) {
    return IsClip(clip) ? kClips[static_cast<std::size_t>(clip)] : ClipInfo{};
}

void PaintClipFrame(QPainter& painter, Clip which, int frame) {
    if (!IsClip(which)) return;
    const auto index = static_cast<std::size_t>(which);
    const ClipInfo& clip = kClips[index];
    // Wraps any frame number into the loop, negative ones too, as % keeps the sign in C++: with 32
    // frames, 40 becomes 8 and -1 becomes 31.
    const int f = ((frame % clip.FrameCount) + clip.FrameCount) % clip.FrameCount;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Intersecting narrows a clip region the caller has set instead of replacing it.
    painter.setClipRect(QRect(QPoint(0, 0), clip.FrameSize), Qt::IntersectClip);
    kPainters[index](painter, static_cast<double>(f) / clip.FrameCount);
    painter.restore();
}

ClipPlayer::ClipPlayer(QWidget* parent) : QWidget(parent) {
    setBackgroundRole(QPalette::Button);
    // The clips are transparent, so the background fill is what wipes out the previous frame.
    setAutoFillBackground(true);
    connect(&timer_, &QTimer::timeout, this, &ClipPlayer::NextFrame);
}

void ClipPlayer::SetClip(kes::Clip clip) {
    if (clip == clip_) return;
    clip_ = clip;
    info_ = ClipOf(clip);
    frame_ = 0;
    // A value that is no clip keeps the old size, and UpdateTimer() then stops the timer; just the
    // background is painted.
    if (info_.FrameCount > 0) resize(info_.FrameSize);
    timer_.setInterval(info_.FrameMs);
    UpdateTimer();
    update();
}

void ClipPlayer::Play() {
    frame_ = 0;
    active_ = true;
    UpdateTimer();
    update();
}

void ClipPlayer::Stop() {
    // frame_ is kept, so the picture freezes where it is until Play() goes back to the first
    // frame.
    active_ = false;
    UpdateTimer();
}

void ClipPlayer::NextFrame() {
    if (info_.FrameCount == 0) return;
    frame_ = (frame_ + 1) % info_.FrameCount;
    update();
}

void ClipPlayer::paintEvent(QPaintEvent* /*event*/) {
    if (info_.FrameCount == 0) return;
    QPainter painter(this);
    // Half the spare room goes on each side: a 300 x 80 control shifts a 272 x 60 frame by (14,
    // 10). In a smaller control the shift is negative.
    const QSize room = size() - info_.FrameSize;
    painter.translate(room.width() / 2, room.height() / 2);
    PaintClipFrame(painter, clip_, frame_);
}

void ClipPlayer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Qt updates isVisible() before it sends this event, so UpdateTimer() already reads the new
    // state; the same holds in hideEvent().
    UpdateTimer();
}

void ClipPlayer::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    UpdateTimer();
}

void ClipPlayer::UpdateTimer() {
    if (active_ && info_.FrameCount > 0 && isVisible())
        timer_.start();
    else
        timer_.stop();
}

}  // namespace kes
