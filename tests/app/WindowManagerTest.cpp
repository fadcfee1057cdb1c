// The main window and its dialogs under a real window manager (openbox on Xvfb, see
// run_under_wm.sh): the size across sessions, the minimum, maximising, the place of
// the title bar, the title-bar buttons as the window manager itself reports them, a
// close of the picker by the window manager, and the focus after a command.
#include <xcb/xcb.h>

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QtTest>
#include <cstring>
#include <functional>

#include "AppTest.h"
#include "CheckListModel.h"
#include "DirListBox.h"
#include "FolderPicker.h"
#include "FolderText.h"
#include "PlatformSettings.h"
#include "SettingsStore.h"
#include "WindowManager.h"

using namespace Qt::Literals::StringLiterals;
using namespace kes::test;
using kes::FolderPicker;
using kes::MainWindow;
using kes::ProgressWindow;

namespace {

// A property as xprop, another client of the X server, reads it.
QString Xprop(WId id, const char* property) {
    QProcess p;
    p.start(u"xprop"_s, {u"-id"_s, QString::number(id), QString::fromLatin1(property)});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QStringList AllowedActions(WId id) {
    const QString line = Xprop(id, "_NET_WM_ALLOWED_ACTIONS");
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return {};
    QStringList out;
    for (const QString& a : line.mid(eq + 1).split(u',')) out << a.trimmed();
    return out;
}

QList<qulonglong> Numbers(const QString& line) {
    QList<qulonglong> out;
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) return out;
    for (const QString& v : line.mid(eq + 1).split(u','))
        out << v.trimmed().toULongLong(nullptr, 0);
    return out;
}

// left, right, top, bottom as the window manager put them on the window.
QMargins FrameExtents(WId id) {
    const QList<qulonglong> v = Numbers(Xprop(id, "_NET_FRAME_EXTENTS"));
    if (v.size() != 4) return {};
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

QSize MinimumSizeHint(WId id) {
    const QRegularExpression re(u"minimum size: (\\d+) by (\\d+)"_s);
    const QRegularExpressionMatch m = re.match(Xprop(id, "WM_NORMAL_HINTS"));
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// What a window manager sends a window when its close button is clicked or Alt+F4 is
// pressed on it (ICCCM WM_DELETE_WINDOW).
void CloseAsTheWindowManagerDoes(WId id) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto atom = [c](const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = r->atom;
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = static_cast<xcb_window_t>(id);
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    xcb_disconnect(c);
}

// Shown, framed by the window manager, and the frame known to Qt.
bool ShowFramed(QWidget& w) {
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return false;
    return QTest::qWaitFor([&] { return !FrameExtents(w.winId()).isNull(); }, 5000) &&
           QTest::qWaitFor([&] { return kes::FrameOf(w) == FrameExtents(w.winId()); }, 5000);
}

QPoint CentredAt(const QSize& outer) {
    const QRect s = QGuiApplication::primaryScreen()->geometry();
    return {(s.width() - 28 - outer.width()) / 2, (s.height() - 28 - outer.height()) / 2};
}

QSize StoredSize() {
    kes::StoredSettings stored;
    if (!kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings())) return {};
    return {stored.Width, stored.Height};
}

// Runs `step` once `ready` holds, from the event loop (also inside a modal dialog's
// loop); `giveUp` instead when it has not held within ten seconds.
void WhenReady(std::function<bool()> ready, std::function<void()> step,
               std::function<void()> giveUp) {
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, ready, step, giveUp] {
        const bool now = ready();
        if (!now && clock->elapsed() < 10000) return;
        timer->stop();
        timer->deleteLater();
        delete clock;
        now ? step() : giveUp();
    });
    timer->start(50);
}

}  // namespace

class WmWindowTest : public QObject {
    Q_OBJECT
  private slots:
    // Each test ends windows with End, as the program does; the program would end with its
    // last window, the test program must go on.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    void fiveSessionsKeepTheSize_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("first start") << QString();
        QTest::newRow("stored 640 x 520")
            << uR"({"CopyFrom": "/", "CopyTo": "/", "Height": 520, "Width": 640})"_s;
    }

    void fiveSessionsKeepTheSize() {
        QFETCH(QString, stored);
        ConfigFolder config;
        FakeDialogs dialogs;
        if (!stored.isEmpty()) config.Store(stored.toStdString());
        QSize first;
        for (int session = 0; session < 5; ++session) {
            MainWindow w;
            QVERIFY(ShowFramed(w));
            const QMargins f = kes::FrameOf(w);
            if (session == 0 && stored.isEmpty()) {
                // The designed client area, as far as the 498 x 400 outer minimum allows.
                QCOMPARE(w.size(), QSize(std::max(490, 498 - f.left() - f.right()), 566));
            }
            if (session == 0 && !stored.isEmpty()) QCOMPARE(w.OuterSize(), QSize(640, 520));
            if (session > 0) QCOMPARE(w.OuterSize(), first);
            QCOMPARE(w.frameGeometry().topLeft(), CentredAt(w.OuterSize()));
            QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
            QVERIFY(!w.isVisible());
            if (session == 0) first = StoredSize();
            QCOMPARE(StoredSize(), first);
        }
        QCOMPARE(first.isValid(), true);
    }

    void minimumOuterSizeFromTheStart() {
        ConfigFolder config;
        MainWindow w;
        QVERIFY(ShowFramed(w));
        const QMargins f = FrameExtents(w.winId());
        // What the window manager is told, before anybody resized the window.
        QCOMPARE(MinimumSizeHint(w.winId()).grownBy(f), QSize(498, 400));
        w.resize(10, 10);
        QTRY_COMPARE(w.OuterSize(), QSize(498, 400));
    }

    void endWhileMaximisedStoresTheNormalSize() {
        ConfigFolder config;
        FakeDialogs dialogs;
        QSize normal;
        {
            MainWindow w;
            QVERIFY(ShowFramed(w));
            normal = w.OuterSize();
            w.showMaximized();
            QTRY_VERIFY(w.isMaximized());
            QTRY_VERIFY(w.OuterSize() != normal);
            QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
        }
        QCOMPARE(StoredSize(), normal);
        MainWindow next;
        QVERIFY(ShowFramed(next));
        QVERIFY(!next.isMaximized());
        QCOMPARE(next.OuterSize(), normal);
        QVERIFY(
            QGuiApplication::primaryScreen()->availableGeometry().contains(next.frameGeometry()));
    }

    void aStoredSizeLargerThanTheScreenKeepsTheTitleBarOnIt() {
        ConfigFolder config;
        config.Store(R"({"CopyFrom": "/", "CopyTo": "/", "Height": 2001, "Width": 3001})");
        MainWindow w;
        QVERIFY(ShowFramed(w));
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect outer = w.frameGeometry();
        QVERIFY2(avail.contains(outer), qPrintable(u"%1,%2 %3x%4"_s.arg(outer.x())
                                                       .arg(outer.y())
                                                       .arg(outer.width())
                                                       .arg(outer.height())));
    }

    void progressWindowHasOnlyACloseButton() {
        ConfigFolder config;
        MainWindow w;
        QVERIFY(ShowFramed(w));
        auto* progress = new ProgressWindow(&w);
        progress->Start(&w, u"ファイルの検索処理中！！"_s, kes::Clip::FindFile);
        QTRY_VERIFY(!AllowedActions(progress->winId()).isEmpty());
        const QStringList actions = AllowedActions(progress->winId());
        QVERIFY2(actions.contains(u"_NET_WM_ACTION_CLOSE"_s), qPrintable(actions.join(u' ')));
        for (const char* absent :
             {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
              "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN"})
            QVERIFY2(!actions.contains(QLatin1String(absent)), absent);
        progress->Release();
    }

    // The picker asks for no button at all (the Motif hints: move and resize only, no
    // menu, minimise or maximise decoration). Openbox keeps a close button on any
    // titled window whatever it is asked; minimise and maximise it drops. A close by the
    // window manager then chooses nothing.
    void pickerHasNoButtonsAndItsCloseChoosesNothing() {
        WindowGround g{"a", "b"};
        MainWindow w;
        QVERIFY(ShowFramed(w));
        w.TakeFolder(MainWindow::FolderRole::Source, g.tree.Path("a"));
        w.TakeFolder(MainWindow::FolderRole::Destination, g.tree.Path("b"));
        w.CheckList().Add(kes::EntryMark::New, {}, KES_N("x.txt"), kes::FileStamp::FromLocal(0),
                          {});
        w.ListModel()->Sync();

        QStringList actions;
        QList<qulonglong> motif;
        bool seen = false;
        bool closed = true;
        const auto giveUp = [&] {
            closed = false;
            if (w.Picker()) w.Picker()->reject();
        };
        // Up and active, as a user sees it before reaching for its close button.
        WhenReady(
            [&w] {
                return w.Picker() && w.Picker()->isVisible() &&
                       QApplication::activeWindow() == w.Picker() &&
                       !AllowedActions(w.Picker()->winId()).isEmpty();
            },
            [&] {
                seen = true;
                actions = AllowedActions(w.Picker()->winId());
                motif = Numbers(Xprop(w.Picker()->winId(), "_MOTIF_WM_HINTS"));
                std::string reason;
                w.Picker()
                    ->findChild<kes::DirListBox*>(u"DirListBox"_s)
                    ->OpenFolder(g.tree.Path("b"), reason);
                const QPointer<FolderPicker> picker = w.Picker();
                // Sent again until it closes: a request that comes while Qt is still
                // settling the newly shown dialog is now and then not passed on to it.
                WhenReady(
                    [picker] {
                        if (picker && picker->isVisible())
                            CloseAsTheWindowManagerDoes(picker->winId());
                        return !picker || !picker->isVisible();
                    },
                    [] {}, giveUp);
            },
            giveUp);
        w.onFolderButtonClicked(MainWindow::FolderRole::Source);
        QVERIFY(seen);
        QVERIFY(closed);
        for (const char* absent : {"_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                                   "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_FULLSCREEN"})
            QVERIFY2(!actions.contains(QLatin1String(absent)), absent);
        QVERIFY(actions.contains(u"_NET_WM_ACTION_RESIZE"_s));  // still sizeable
        QCOMPARE(motif.size(), 5);
        QCOMPARE(motif[0] & 3, 3ull);     // functions and decorations given
        QCOMPARE(motif[1], 2ull | 4ull);  // resize and move only: no close, minimise, maximise
        QCOMPARE(motif[2] & (16 | 32 | 64), 0ull);  // no menu, minimise or maximise decoration
        // Closed by the window manager: the folder shown in the list was not chosen.
        QCOMPARE(w.Settings().Source, g.tree.Path("a"));
        QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), kes::NativeToQt(g.tree.Path("a")));
        QCOMPARE(w.ListModel()->rowCount(), 1);
    }

    void focusComesBackAfterTheCommand_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("focusAfter");
        QTest::newRow("Search, Space") << u"BtnSearch"_s << int(Qt::Key_Space) << u"BtnSearch"_s;
        QTest::newRow("Search, Enter") << u"BtnSearch"_s << int(Qt::Key_Return) << u"BtnSearch"_s;
        QTest::newRow("Swap, Space") << u"BtnChange"_s << int(Qt::Key_Space) << u"BtnChange"_s;
        // A run leaves Execute disabled: the focus goes to Search, never to End.
        QTest::newRow("Execute, Space") << u"BtnEnter"_s << int(Qt::Key_Space) << u"BtnSearch"_s;
        QTest::newRow("Execute, Enter") << u"BtnEnter"_s << int(Qt::Key_Enter) << u"BtnSearch"_s;
    }

    void focusComesBackAfterTheCommand() {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(QString, focusAfter);
        WindowGround g{"dst"};
        g.tree.File("src/new.txt", "n", kNew);
        MainWindow w;
        QVERIFY(ShowFramed(w));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.TakeFolder(MainWindow::FolderRole::Source, g.tree.Path("src"));
        w.TakeFolder(MainWindow::FolderRole::Destination, g.tree.Path("dst"));
        if (button == u"BtnEnter"_s) {
            QVERIFY(Searched(w));
            w.onSelectClicked();
        }
        auto* b = w.findChild<QPushButton*>(button);
        QVERIFY(b->isEnabled());
        b->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), b);
        QTest::keyClick(b, Qt::Key(key));
        QVERIFY(SearchDone(w));
        QTRY_COMPARE(QApplication::focusWidget(), w.findChild<QPushButton*>(focusAfter));
        QVERIFY(w.isVisible());
        if (button == u"BtnEnter"_s)
            QVERIFY(QFile::exists(kes::NativeToQt(g.tree.Path("dst/new.txt"))));
        else
            QCOMPARE(w.ListModel()->rowCount(), button == u"BtnSearch"_s ? 1 : 0);
    }
};

QTEST_MAIN(WmWindowTest)
#include "WindowManagerTest.moc"
