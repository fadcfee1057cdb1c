// The progress window on the offscreen platform: its size from the clip, its place
// over the main window, its caption, the clips and the way it goes away.
#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <climits>

#include "ClipPlayer.h"
#include "ProgressWindow.h"
#include "Pump.h"

using kes::ProgressWindow;

namespace {

using kes::Clip;

// The clip player, found as automation finds it: by its control name.
kes::ClipPlayer* ControlOf(ProgressWindow* form) {
    // The lookup needs both the type and the object name to match and gives null otherwise.
    // designedWindow checks for null; the other cases use the result straight away.
    return form->findChild<kes::ClipPlayer*>(QStringLiteral("Animate"));
}

// One frame of a clip alone, on a transparent ground.
QImage FrameImage(Clip avi, int frame) {
    // The image has exactly the clip's own frame size, so its outermost pixels are the frame's
    // edge, which everyClipMovesAndFitsItsFrame tests.
    QImage image(kes::ClipOf(avi).FrameSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Without the fill, the alpha test and the comparison of
    // one frame with the next would read garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    kes::PaintClipFrame(painter, avi, frame);
    return image;
}

}  // namespace

// QtTest runs init before and cleanup after every case, and again for each data row, so no window
// outlives its row. A slot ending in _data only fills the table for the case of the same name.
class ProgressWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void designedWindow();
    void sizeComesFromTheClip_data();
    void sizeComesFromTheClip();
    void changeOfClipResizesTheSameWindow();
    void controlLeftEdge_data();
    void controlLeftEdge();
    void centredOverTheMainWindow_data();
    void centredOverTheMainWindow();
    void centredOverAShownMainWindow();
    void captionIsTheComment_data();
    void captionIsTheComment();
    void unknownClipPlaysFindFolder_data();
    void unknownClipPlaysFindFolder();
    void clipLoopsFromFirstToLastFrame();
    void everyClipMovesAndFitsItsFrame_data();
    void everyClipMovesAndFitsItsFrame();
    void releaseTakesEffectAtTheNextPump();
    void releaseInsideAHandler();
    void closeButtonOnlyHides();
    void twoStartsInARow();
    void unreleasedWindowGoesWithItsOwner();

  private:
    // Made in init and deleted in cleanup. It is the parent of the progress windows in all cases
    // but unreleasedWindowGoesWithItsOwner, which brings its own.
    QWidget* main_ = nullptr;
    // The progress window of the case: released ones must be gone once the queue is handled.
    QPointer<ProgressWindow> progress_;
};

void ProgressWindowTest::init() {
    main_ = new QWidget;
    // The expected positions build on this rectangle: a 204 x 88 window centred in 640 x 480 lies
    // 218 to the right and 196 down from (100, 200).
    main_->setGeometry(100, 200, 640, 480);
}

// Deleting the parent also deletes a progress window that a case never released or left behind by
// failing early. The pump then handles what is still queued, and the QPointer must have become
// null by itself.
void ProgressWindowTest::cleanup() {
    delete main_;
    main_ = nullptr;
    kes::ProcessMessages();
    QVERIFY(progress_.isNull());
}

// Looks at the window as constructed, before any Start: it has its default caption, is hidden and
// has no clip chosen.
void ProgressWindowTest::designedWindow() {
    progress_ = new ProgressWindow(main_);
    QCOMPARE(progress_->windowTitle(), QStringLiteral("アニメーション"));
    // A widget with a parent is normally embedded in it. This one must be a window of its own and
    // still have main_ as parent, since the parent decides its lifetime.
    QVERIFY(progress_->isWindow());
    QCOMPARE(progress_->parentWidget(), main_);
    QVERIFY(!progress_->isVisible());
    const Qt::WindowFlags flags = progress_->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(progress_->backgroundRole(), QPalette::Button);
    QVERIFY(ControlOf(progress_) != nullptr);
    QCOMPARE(ControlOf(progress_)->CurrentClip(), Clip::None);
}

void ProgressWindowTest::sizeComesFromTheClip_data() {
    QTest::addColumn<Clip>("avi");
    QTest::addColumn<QSize>("frame");
    QTest::newRow("find folder") << Clip::FindFolder << QSize(272, 60);
    QTest::newRow("find file") << Clip::FindFile << QSize(272, 60);
    QTest::newRow("find computer") << Clip::FindComputer << QSize(272, 60);
    QTest::newRow("copy files") << Clip::CopyFiles << QSize(272, 60);
    QTest::newRow("copy file") << Clip::CopyFile << QSize(272, 60);
    QTest::newRow("recycle file") << Clip::RecycleFile << QSize(200, 64);
    QTest::newRow("empty recycle") << Clip::EmptyRecycleBin << QSize(200, 64);
    QTest::newRow("delete file") << Clip::DeleteFile << QSize(272, 60);
}

// The clip fixes the control's size, and the window's outer size is that plus 4 x 24: a 272 x 60
// clip gives 276 x 84, a 200 x 64 clip gives 204 x 88.
void ProgressWindowTest::sizeComesFromTheClip() {
    QFETCH(Clip, avi);
    QFETCH(QSize, frame);
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, QStringLiteral("x"), avi);
    kes::ClipPlayer* control = ControlOf(progress_);
    QCOMPARE(control->CurrentClip(), avi);
    QCOMPARE(control->size(), frame);
    QCOMPARE(progress_->frameGeometry().size(), frame + QSize(4, 24));
    // Exactly as wide as asked: the control sits in the top-left corner, whole.
    QCOMPARE(control->pos(), QPoint(0, 0));
    // The outer size is fixed, so what is left for the client area depends on the platform's
    // frame. The control must still fit in it whole.
    QVERIFY(progress_->rect().contains(control->geometry()));
    // Not sizeable, modeless, shown.
    QCOMPARE(progress_->minimumSize(), progress_->maximumSize());
    QVERIFY(progress_->isVisible());
    QCOMPARE(progress_->windowModality(), Qt::NonModal);
    // Start must not lock the main window, neither by modality nor by disabling it.
    QVERIFY(main_->isEnabled());
}

void ProgressWindowTest::changeOfClipResizesTheSameWindow() {
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, QStringLiteral("x"), Clip::CopyFiles);
    QCOMPARE(progress_->frameGeometry().size(), QSize(276, 84));
    progress_->Start(main_, QStringLiteral("x"), Clip::EmptyRecycleBin);
    QCOMPARE(ControlOf(progress_)->size(), QSize(200, 64));
    QCOMPARE(progress_->frameGeometry().size(), QSize(204, 88));
    // The second Start centres the window anew for its new size: (640 - 204) / 2 = 218 and (480 -
    // 88) / 2 = 196. Keeping the old corner would leave it at (282, 398).
    QCOMPARE(progress_->frameGeometry().topLeft(), QPoint(100 + 218, 200 + 196));
}

// The expected left edge is half of what the outer width exceeds the control width plus 4: 296 -
// 276 = 20 gives 10, 297 gives 21 / 2 = 10, and 204 - 64 = 140 gives 70. A window narrower than
// asked gives 0, not a negative edge. In the thick frame row half the surplus would be 6, but a
// client of 272 has no room to spare, so the edge stays 0.
void ProgressWindowTest::controlLeftEdge_data() {
    QTest::addColumn<int>("outerWidth");
    QTest::addColumn<int>("controlWidth");
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<int>("left");
    QTest::newRow("exactly as asked") << 276 << 272 << 272 << 0;
    QTest::newRow("exactly as asked, no frame") << 276 << 272 << 276 << 0;
    QTest::newRow("came out 20 wider") << 296 << 272 << 292 << 10;
    QTest::newRow("came out 21 wider") << 297 << 272 << 293 << 10;
    QTest::newRow("narrow clip in a wide window") << 204 << 60 << 200 << 70;
    QTest::newRow("thick frame, client just the control") << 288 << 272 << 272 << 0;
    QTest::newRow("narrower than asked") << 270 << 272 << 272 << 0;
}

void ProgressWindowTest::controlLeftEdge() {
    QFETCH(int, outerWidth);
    QFETCH(int, controlWidth);
    QFETCH(int, clientWidth);
    QFETCH(int, left);
    QCOMPARE(kes::PlayerLeft(outerWidth, controlWidth, clientWidth), left);
}

// The corner is the main window's corner plus half the difference in size: 100 + (640 - 276) / 2 =
// 282 and 200 + (480 - 84) / 2 = 398.
void ProgressWindowTest::centredOverTheMainWindow_data() {
    QTest::addColumn<QRect>("mainOuter");
    QTest::addColumn<Clip>("avi");
    QTest::addColumn<QPoint>("topLeft");
    // The progress window is 276 x 84 for the 272 x 60 clips, 204 x 88 for the bins.
    QTest::newRow("on screen") << QRect(100, 200, 640, 480) << Clip::FindFile << QPoint(282, 398);
    QTest::newRow("partly off left and top")
        << QRect(-300, -150, 640, 480) << Clip::FindFile << QPoint(-118, 48);
    // The result is not pulled back onto the screen: -900 + (500 - 276) / 2 = -788 and -700 + (300
    // - 84) / 2 = -592.
    QTest::newRow("wholly off left and top")
        << QRect(-900, -700, 500, 300) << Clip::CopyFiles << QPoint(-788, -592);
    QTest::newRow("partly off right and bottom")
        << QRect(1500, 900, 640, 480) << Clip::RecycleFile << QPoint(1718, 1096);
    // Smaller than the progress window, odd differences: halves go towards zero
    // (-75 / 2 = -37, -33 / 2 = -16), not down.
    QTest::newRow("main smaller, odd")
        << QRect(50, 60, 201, 51) << Clip::DeleteFile << QPoint(13, 44);
    // (1 - 276) / 2 = -137 and (1 - 84) / 2 = -41 when cut towards zero; rounding down would give
    // -138 and -42, one pixel off.
    QTest::newRow("main smaller, negative, odd")
        << QRect(-51, -61, 1, 1) << Clip::FindFolder << QPoint(-51 - 137, -61 - 41);
}

void ProgressWindowTest::centredOverTheMainWindow() {
    QFETCH(QRect, mainOuter);
    QFETCH(Clip, avi);
    QFETCH(QPoint, topLeft);
    main_->setGeometry(mainOuter);  // never shown: its outer rectangle is this one
    // Makes sure the platform took the rectangle unchanged, as the expected corners are worked out
    // from it.
    QCOMPARE(main_->frameGeometry(), mainOuter);
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, QStringLiteral("x"), avi);
    QCOMPARE(progress_->frameGeometry().topLeft(), topLeft);
    QCOMPARE(progress_->frameGeometry().size(), kes::ClipOf(avi).FrameSize + QSize(4, 24));
}

// Once shown, the main window may have a frame and be placed by the platform, so the expectation
// comes from its real outer rectangle and not from fixed numbers.
void ProgressWindowTest::centredOverAShownMainWindow() {
    main_->show();
    main_->move(-250, 30);
    QVERIFY(QTest::qWaitForWindowExposed(main_));
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, QStringLiteral("x"), Clip::FindFile);
    const QRect mainOuter = main_->frameGeometry();
    const QRect outer = progress_->frameGeometry();
    // Guards the case itself: if the window had been kept on screen, nothing would be tested
    // beyond the left edge.
    QVERIFY(mainOuter.left() < 0);
    // One pixel of play, because halving an odd difference and QRect::center both round.
    QVERIFY(qAbs(outer.center().x() - mainOuter.center().x()) <= 1);
    QVERIFY(qAbs(outer.center().y() - mainOuter.center().y()) <= 1);
    QCOMPARE(outer.size(), QSize(276, 84));
}

void ProgressWindowTest::captionIsTheComment_data() {
    QTest::addColumn<QString>("comment");
    QTest::addColumn<Clip>("avi");
    QTest::newRow("search") << QStringLiteral("ファイルの検索処理中！！") << Clip::FindFile;
    QTest::newRow("copy") << QStringLiteral("Ｃｏｐｙ処理中") << Clip::CopyFiles;
    QTest::newRow("delete") << QStringLiteral("Ｄｅｌｅｔｅ処理中") << Clip::DeleteFile;
    // An empty comment must replace the default caption too, not leave it standing.
    QTest::newRow("empty") << QString() << Clip::FindFolder;
}

void ProgressWindowTest::captionIsTheComment() {
    QFETCH(QString, comment);
    QFETCH(Clip, avi);
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, comment, avi);
    QCOMPARE(progress_->windowTitle(), comment);
}

// The enum can hold numbers that name no clip. The rows take values on both sides of the named
// ones, down to the lowest int.
void ProgressWindowTest::unknownClipPlaysFindFolder_data() {
    QTest::addColumn<Clip>("avi");
    QTest::newRow("none") << Clip::None;
    QTest::newRow("9") << Clip{9};
    QTest::newRow("-1") << Clip{-1};
    QTest::newRow("1000") << Clip{1000};
    QTest::newRow("INT_MIN") << Clip{INT_MIN};
}

void ProgressWindowTest::unknownClipPlaysFindFolder() {
    QFETCH(Clip, avi);
    progress_ = new ProgressWindow(main_);
    // Another clip first, so that the fall-back has to change it.
    progress_->Start(main_, QStringLiteral("x"), Clip::RecycleFile);
    progress_->Start(main_, QStringLiteral("x"), avi);
    kes::ClipPlayer* control = ControlOf(progress_);
    QCOMPARE(control->CurrentClip(), Clip::FindFolder);
    QCOMPARE(control->size(), QSize(272, 60));
    QCOMPARE(progress_->frameGeometry().size(), QSize(276, 84));
    QVERIFY(control->Active());
}

// The frames are stepped by hand and no events are pumped between the steps, so the clip's own
// timing cannot move the index in the meantime.
void ProgressWindowTest::clipLoopsFromFirstToLastFrame() {
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, QStringLiteral("x"), Clip::CopyFiles);
    kes::ClipPlayer* control = ControlOf(progress_);
    QVERIFY(control->Active());
    QVERIFY(control->Ticking());
    QCOMPARE(control->FrameIndex(), 0);
    const QImage first = control->grab().toImage();

    const int count = control->Info().FrameCount;
    QVERIFY(count > 1);
    control->NextFrame();
    QCOMPARE(control->FrameIndex(), 1);
    QVERIFY(control->grab().toImage() != first);
    // The index is already 1, so count - 2 steps lead to the last frame: with 12 frames, 10 steps
    // end at index 11. The next step must wrap to 0.
    for (int i = 2; i < count; ++i) control->NextFrame();
    QCOMPARE(control->FrameIndex(), count - 1);
    control->NextFrame();
    QCOMPARE(control->FrameIndex(), 0);
    QCOMPARE(control->grab().toImage(), first);

    // A new start plays the clip from its first frame again.
    control->NextFrame();
    control->NextFrame();
    // The same clip is started again while at a later frame, so Start must rewind even when the
    // clip does not change.
    progress_->Start(main_, QStringLiteral("x"), Clip::CopyFiles);
    QCOMPARE(control->FrameIndex(), 0);
    QVERIFY(control->Ticking());
}

void ProgressWindowTest::everyClipMovesAndFitsItsFrame_data() {
    QTest::addColumn<Clip>("avi");
    // Walks the enum by number, so it relies on the clips lying without gaps between these two. A
    // clip added after DeleteFile is not covered until the upper bound moves.
    for (int avi = static_cast<int>(Clip::FindFolder); avi <= static_cast<int>(Clip::DeleteFile);
         ++avi)
        QTest::newRow(qPrintable(QString::number(avi))) << Clip{avi};
}

void ProgressWindowTest::everyClipMovesAndFitsItsFrame() {
    QFETCH(Clip, avi);
    const kes::ClipInfo clip = kes::ClipOf(avi);
    QVERIFY(clip.FrameCount >= 12);
    QVERIFY(clip.FrameMs >= 40 && clip.FrameMs <= 100);
    // Starting from the last frame makes the first comparison cover the jump where the loop
    // closes.
    QImage previous = FrameImage(avi, clip.FrameCount - 1);
    // Counts the frames that differ from the one before. At the end they must be at least two
    // thirds of all: 8 of 12. Multiplying both sides avoids a rounded division.
    int moves = 0;
    for (int frame = 0; frame < clip.FrameCount; ++frame) {
        const QImage image = FrameImage(avi, frame);
        if (image != previous) ++moves;
        previous = image;
        // Something is drawn, and nothing reaches the frame's edge, where it
        // would be cut off.
        bool drawn = false;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const bool edge =
                    x == 0 || y == 0 || x == image.width() - 1 || y == image.height() - 1;
                const int alpha = qAlpha(image.pixel(x, y));
                if (alpha > 0) drawn = true;
                // QFAIL leaves the whole test function, so only the first offending pixel of a
                // clip is reported.
                if (edge && alpha > 0)
                    QFAIL(qPrintable(QStringLiteral("frame %1 touches the edge at %2,%3")
                                         .arg(frame)
                                         .arg(x)
                                         .arg(y)));
            }
        }
        QVERIFY(drawn);
    }
    // It is an animation: from one frame to the next (the last to the first
    // included) something moves, but for a short rest.
    QVERIFY2(moves * 3 >= clip.FrameCount * 2, qPrintable(QString::number(moves)));
}

// Release only asks for the end of the window. The object must outlive the call, so that a caller
// still using it does not hold a dead pointer, and be gone after one pump.
void ProgressWindowTest::releaseTakesEffectAtTheNextPump() {
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, QStringLiteral("x"), Clip::FindFile);
    progress_->Release();
    QVERIFY(!progress_.isNull());  // not inside the call
    kes::ProcessMessages();
    QVERIFY(progress_.isNull());
    QVERIFY(main_->findChildren<ProgressWindow*>().isEmpty());
}

// A command runs inside a click handler, one event loop level deeper than the
// code that made the main window; the release must still take effect there.
void ProgressWindowTest::releaseInsideAHandler() {
    bool goneInHandler = false;
    QEventLoop loop;
    // Queued, so the lambda does not run here but from within loop.exec(), one level deeper. Its
    // references to locals stay valid because exec returns only after the quit at its end.
    QMetaObject::invokeMethod(
        main_,
        [&] {
            progress_ = new ProgressWindow(main_);
            progress_->Start(main_, QStringLiteral("x"), Clip::FindFile);
            kes::ProcessMessages();
            progress_->Release();
            kes::ProcessMessages();
            // Noted while still inside the handler. Looking only after the loop has ended could
            // not tell a release in time from one that came late.
            goneInHandler = progress_.isNull();
            loop.quit();
        },
        Qt::QueuedConnection);
    loop.exec();
    QVERIFY(goneInHandler);
}

// Closing is the user's act and ends only the display; the object and its clip stay until Release,
// because the running command still holds the window.
void ProgressWindowTest::closeButtonOnlyHides() {
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    progress_ = new ProgressWindow(main_);
    progress_->Start(main_, QStringLiteral("x"), Clip::CopyFiles);
    QVERIFY(progress_->close());
    kes::ProcessMessages();
    QVERIFY(!progress_.isNull());
    QVERIFY(!progress_->isVisible());
    kes::ClipPlayer* control = ControlOf(progress_);
    QVERIFY(control->Active());
    QVERIFY(!control->Ticking());  // nothing is drawn for a hidden window
    // main_ is never shown here, so this was the only visible window. Were it reported as the last
    // one closed, a Qt application would by default quit in the middle of the work.
    QCOMPARE(lastClosed.count(), 0);

    // The work goes on; at its end the hidden window is released without trouble.
    progress_->Release();
    kes::ProcessMessages();
    QVERIFY(progress_.isNull());
}

void ProgressWindowTest::twoStartsInARow() {
    // Each window gets its own QPointer, since progress_ moves on to the second and could no
    // longer tell what became of the first.
    QPointer<ProgressWindow> first = new ProgressWindow(main_);
    progress_ = first;
    progress_->Start(main_, QStringLiteral("one"), Clip::FindFile);
    progress_->Release();

    // The second is made before the queue has run: each release ends its own window.
    QPointer<ProgressWindow> second = new ProgressWindow(main_);
    progress_ = second;
    progress_->Start(main_, QStringLiteral("two"), Clip::FindFile);
    // A single pump with one release pending and a newer window already up: the first must go, and
    // the second must stay visible with its own caption.
    kes::ProcessMessages();
    QVERIFY(first.isNull());
    QVERIFY(!second.isNull());
    QVERIFY(second->isVisible());
    QCOMPARE(second->windowTitle(), QStringLiteral("two"));

    progress_->Release();
    kes::ProcessMessages();
    QVERIFY(second.isNull());
    QVERIFY(main_->findChildren<ProgressWindow*>().isEmpty());
}

void ProgressWindowTest::unreleasedWindowGoesWithItsOwner() {
    auto* owner = new QWidget;
    progress_ = new ProgressWindow(owner);
    progress_->Start(owner, QStringLiteral("x"), Clip::DeleteFile);
    // Deleting the owner deletes the window at once, even with a clip playing. No pump comes
    // before the check, so nothing may depend on the queue.
    delete owner;
    QVERIFY(progress_.isNull());
}

// Supplies main with the application object that widgets need, then runs the private slots as test
// cases.
QTEST_MAIN(ProgressWindowTest)
#include "ProgressWindowTest.moc"
