// End: the flag, the four settings stored, the window closed; a failing store is told
// and the window still closes; closing any other way stores nothing.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "AppTest.h"
#include "FolderText.h"
#include "SettingsStore.h"

using namespace Qt::Literals::StringLiterals;
using kes::test::ConfigFolder;
using kes::test::FakeDialogs;

// Each test builds a main window on its own ConfigFolder, ends it through the End button, its
// handler or a plain close, then checks what reached the store. The folders travel through
// CopyFileDt, which lives outside the window, while the size comes from the window itself. Two
// tests also open a second window, which must start from the stored values. FakeDialogs records
// the messages, so a test can check their text, their parent and their timing.
class EndTest : public QObject {
    Q_OBJECT
  private slots:
    void endStoresTheFourValuesAndCloses() {
        kes::test::TempTree tree;
        tree.Dir("a");
        tree.Dir("b");
        ConfigFolder config;
        FakeDialogs dialogs;
        {
            TfmKestrune w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            w.resize(610, 480);
            CopyFileDt.FmPath = tree.Path("a");
            CopyFileDt.ToPath = tree.Path("b");
            // Taken before the click, while the window is still up with its frame; the store holds
            // outer sizes, not the client size given to resize.
            const QSize outer = w.OuterSize();
            QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
            QVERIFY(PrgEndFlag);
            QVERIFY(!w.isVisible());
            QVERIFY(dialogs.messages.isEmpty());

            kes::TCopyFileDt stored;
            QVERIFY(kes::RegReadCopyFileDt("Kestrune", stored));
            QCOMPARE(stored.FmPath, tree.Path("a"));
            QCOMPARE(stored.ToPath, tree.Path("b"));
            QCOMPARE(stored.Height, outer.height());
            QCOMPARE(stored.Width, outer.width());
        }
        // The next start shows what End stored.
        TfmKestrune next;
        QCOMPARE(next.EdFmData->text(), kes::NativeToQt(tree.Path("a")));
        QCOMPARE(next.EdToData->text(), kes::NativeToQt(tree.Path("b")));
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        // The frame is added back to the client size: with a frame 2 wide and 20 high, 610 x 480
        // must come back as 612 x 500.
        QCOMPARE(next.OuterSize(), QSize(610, 480) + (next.frameGeometry().size() - next.size()));
    }

    void endWhileMaximisedStoresTheNormalSize() {
        ConfigFolder config;
        FakeDialogs dialogs;
        TfmKestrune w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(530, 470);
        const QSize normal = w.OuterSize();
        w.showMaximized();
        QTRY_VERIFY(w.isMaximized());
        // Maximising is asynchronous. Without this wait End could run while the window still has
        // its normal size, and the test would pass without proving anything.
        QTRY_VERIFY(w.OuterSize() != normal);
        w.BtnPrgEndClick();
        kes::TCopyFileDt stored;
        QVERIFY(kes::RegReadCopyFileDt("Kestrune", stored));
        QCOMPARE(QSize(stored.Width, stored.Height), normal);
        // The next start opens a normal window of that size.
        TfmKestrune next;
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QVERIFY(!next.isMaximized());
        QCOMPARE(next.OuterSize(), normal);
    }

    void aFailingStoreIsToldAndTheWindowStillCloses() {
        ConfigFolder config;
        // A file where the store's folder has to be: nothing can be written.
        QFile blocker(config.Path() + u"/Kestrune"_s);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FakeDialogs dialogs;
        TfmKestrune w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool visibleDuringMessage = false;
        // Runs while the message is being told, so it records whether the window was still open
        // then; the message has to come before the close.
        dialogs.onMessage = [&](const QString&) { visibleDuringMessage = w.isVisible(); };
        QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton);
        QCOMPARE(dialogs.messages, QStringList{u"設定の保存に失敗しました！！"_s});
        // value(0) gives null for an empty list, so a missing message fails the comparison instead
        // of reading out of range.
        QCOMPARE(dialogs.parents.value(0), &w);
        QVERIFY(visibleDuringMessage);
        QVERIFY(!w.isVisible());
        QVERIFY(PrgEndFlag);
    }

    void closingOtherwiseStoresNothing() {
        ConfigFolder config;
        FakeDialogs dialogs;
        {
            TfmKestrune w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            CopyFileDt.FmPath = KES_N("/");
            w.close();
            QVERIFY(!w.isVisible());
            // The tests before this one leave the flag true in the same process, so it must have
            // been cleared since.
            QVERIFY(!PrgEndFlag);
            QVERIFY(!config.HasKeyFile());
        }
        config.Store(R"({"CopyFrom": "/", "CopyTo": "/", "Height": 500, "Width": 600})");
        QFile before(config.KeyFile());
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray stored = before.readAll();
        before.close();
        {
            TfmKestrune w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Size and destination now both differ from the stored 600 x 500 and "/", so any write
            // on close would change the bytes compared below.
            w.resize(700, 700);
            CopyFileDt.ToPath = KES_N("/tmp");
            w.close();
        }
        QFile after(config.KeyFile());
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), stored);
        QVERIFY(dialogs.messages.isEmpty());
    }
};

QTEST_MAIN(EndTest)
#include "test_end.moc"
