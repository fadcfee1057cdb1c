// The two folder boxes: read-only, their text still selectable and copyable; a folder
// dropped from a file manager sets the folder as the picker does, anything else is
// refused.
#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QtTest>

#include "AppTest.h"
#include "CheckListModel.h"
#include "FolderEdit.h"
#include "FolderText.h"

using namespace Qt::Literals::StringLiterals;
using kes::MainWindow;
using kes::test::ConfigFolder;
using kes::test::Control;

namespace {

// Sends a drag over `target` and drops it there, as a file manager's drag would end.
bool Drop(QWidget* target, const QByteArray& uriList) {
    // The events hold only a pointer to this data, so it has to outlive both. Both are sent
    // synchronously, which is why a local is enough.
    QMimeData mime;
    // The list goes in as raw bytes rather than through setUrls(), so comment lines, odd line ends
    // and malformed URLs reach the box exactly as a row spells them.
    mime.setData(u"text/uri-list"_s, uriList);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    // A drop follows only an accepted enter, as in a real drag. A refusal at either stage gives
    // false.
    if (!enter.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// The path as a file URL's path part: the bytes on POSIX; "/C:/dir" in UTF-8 on Windows.
QByteArray UrlPath(const kes::NString& path) {
#ifdef _WIN32
    return "/" + kes::NativeToQt(path).replace(u'\\', u'/').toUtf8();
#else
    // Going through QString would replace bytes that are not valid UTF-8, and the URL would then
    // name another folder.
    return QByteArray(path.data(), qsizetype(path.size()));
#endif
}

QByteArray Url(const kes::NString& path) {
    return "file://" + UrlPath(path).toPercentEncoding("/");
}

}  // namespace

// Each test builds its own folder tree and window, so no test or data row starts from a folder or
// list that an earlier one left in them.
class FolderBoxesTest : public QObject {
    Q_OBJECT
  private slots:
    void typingChangesNothingButTheTextCanBeCopied() {
        kes::test::TempTree tree;
        tree.Dir("a");
        ConfigFolder config;
        MainWindow w;
        w.TakeFolder(MainWindow::FolderRole::Source, tree.Path("a"));
        for (QLineEdit* box :
             {Control<QLineEdit>(w, "EdFmData"), Control<QLineEdit>(w, "EdToData")}) {
            QVERIFY(box->isReadOnly());
            const QString before = box->text();
            QTest::keyClicks(box, u"/tmp/typed"_s);
            // Backspace is tried as well because deleting is a separate way to edit: a box could
            // ignore typed characters and still lose its last one.
            QTest::keyClick(box, Qt::Key_Backspace);
            QCOMPARE(box->text(), before);
            box->selectAll();
            box->copy();
            QCOMPARE(QGuiApplication::clipboard()->text(), before);
        }
        QCOMPARE(w.Settings().Source, tree.Path("a"));
    }

    // Supplies the rows for drops(). The rows use placeholders because the temporary paths exist
    // only once drops() has made its tree. $A is a complete encoded URL, while $a is the bare
    // path, for rows that write their own scheme and host.
    void drops_data() {
        QTest::addColumn<QByteArray>("uriList");  // $A, $F, $N: a folder, a file, a folder
                                                  // whose name is not UTF-8
        QTest::addColumn<QString>("taken");       // the folder taken, empty: refused
        QTest::newRow("a folder") << QByteArray("$A\r\n") << u"A"_s;
        QTest::newRow("a folder, trailing slash") << QByteArray("$A/\r\n") << u"A"_s;
        QTest::newRow("localhost") << QByteArray("file://localhost$a\r\n") << u"A"_s;
        QTest::newRow("comment line first")
            << QByteArray("# from a file manager\r\n$A\r\n") << u"A"_s;
#ifdef _WIN32
        QTest::newRow("Japanese name") << QByteArray("$N\n") << u"N"_s;
        QTest::newRow("a drive root") << QByteArray("$D\r\n") << u"D"_s;
        QTest::newRow("a drive root, no slash") << QByteArray("$d\r\n") << u"D"_s;
        QTest::newRow("no drive letter") << QByteArray("file:///a/b\r\n") << QString();
#else
        QTest::newRow("name not UTF-8, byte-exact") << QByteArray("$N\n") << u"N"_s;
#endif
        QTest::newRow("a file") << QByteArray("$F\r\n") << QString();
        // The same folder twice is still two entries, so the count alone decides.
        QTest::newRow("two folders") << QByteArray("$A\r\n$A\r\n") << QString();
        QTest::newRow("missing folder") << QByteArray("$A/gone\r\n") << QString();
        // The path part names a folder that exists here, so only the host can cause the refusal.
        QTest::newRow("another host") << QByteArray("file://elsewhere.example$a\r\n") << QString();
        QTest::newRow("not a file URL") << QByteArray("https://example.com/\r\n") << QString();
        // This would resolve to the existing folder a. It is refused for containing the ".." part,
        // not for leading nowhere.
        QTest::newRow("dot-dot part") << QByteArray("$A/../a\r\n") << QString();
        // One trailing slash is accepted above; the second one leaves an empty part between them.
        QTest::newRow("empty part") << QByteArray("$A//\r\n") << QString();
        // Cut at the NUL, as a C string would be, this path would name the existing folder a and
        // be taken by mistake.
        QTest::newRow("NUL in the name") << QByteArray("$A%00x\r\n") << QString();
        QTest::newRow("query") << QByteArray("$A?x=1\r\n") << QString();
        QTest::newRow("empty list") << QByteArray("") << QString();
    }

    void drops() {
        QFETCH(QByteArray, uriList);
        QFETCH(QString, taken);
        kes::test::TempTree tree;
        tree.Dir("a");
        tree.Dir("dst");
        tree.File("f.txt", "x", 0);
#ifdef _WIN32
        const std::string odd = "名前";
        // The spare empty drive the runner maps, else the Windows drive.
        const QByteArray drive = qEnvironmentVariableIsEmpty("KESTRUNE_TEST_DRIVE")
                                     ? "C:"
                                     : qgetenv("KESTRUNE_TEST_DRIVE");
#else
        // Neither 0xff nor 0xfe can occur in UTF-8. The second escape ends at the "m", which is
        // not a hexadecimal digit.
        const std::string odd = "na\xff\xfeme";
#endif
        tree.Dir(odd);
        ConfigFolder config;
        MainWindow w;
        // The source starts on a folder that no row drops, so an unchanged setting can be told
        // from a newly taken one.
        w.TakeFolder(MainWindow::FolderRole::Source, tree.Path("dst"));
        // One listed entry shows whether the drop cleared the list: 1 row must remain after a
        // refusal, 0 after a folder is taken. It is added after TakeFolder() because taking a
        // folder empties the list.
        w.CheckList().Add(kes::EntryMark::New, {}, KES_N("x.txt"), kes::FileStamp::FromLocal(0),
                          {});
        w.ListModel()->Sync();
        const kes::NString a = tree.Path("a");
        uriList.replace("$A", Url(a));
        uriList.replace("$a", UrlPath(a));
#ifdef _WIN32
        uriList.replace("$D", QByteArray("file:///" + drive + "/"));
        uriList.replace("$d", QByteArray("file:///" + drive));
#endif
        uriList.replace("$F", Url(tree.Path("f.txt")));
        uriList.replace("$N", Url(tree.Path(odd)));
        // An empty path stands for a refusal, so this one value gives both the expected answer and
        // the expected folder.
        const kes::NString want = taken == u"A"_s   ? a
                                  : taken == u"N"_s ? tree.Path(odd)
#ifdef _WIN32
                                  : taken == u"D"_s ? kes::QtToNative(QString::fromLatin1(drive))
#endif
                                                    : kes::NString();

        const bool accepted = Drop(Control<QLineEdit>(w, "EdFmData"), uriList);
        QCOMPARE(accepted, !want.empty());
        if (want.empty()) {
            QCOMPARE(w.Settings().Source, tree.Path("dst"));
            QCOMPARE(w.ListModel()->rowCount(), 1);
            return;
        }
        QCOMPARE(w.Settings().Source, want);  // the exact bytes, not what the box shows
        QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), kes::NativeToQt(want));
        QCOMPARE(w.ListModel()->rowCount(), 0);  // as after a choice in the picker
        QVERIFY(Control<QPushButton>(w, "BtnSearch")->isEnabled());
        QVERIFY(!Control<QPushButton>(w, "BtnEnter")->isEnabled());
    }

    void theDestinationBoxSetsTheDestination() {
        kes::test::TempTree tree;
        tree.Dir("b");
        ConfigFolder config;
        MainWindow w;
        const kes::NString from = w.Settings().Source;
        QVERIFY(Drop(Control<QLineEdit>(w, "EdToData"), Url(tree.Path("b"))));
        QCOMPARE(w.Settings().Destination, tree.Path("b"));
        QCOMPARE(w.Settings().Source, from);
    }

    // While a search or run holds the folders, their buttons are disabled: so are drops.
    void noDropWhileTheFolderCannotBeChosen() {
        kes::test::TempTree tree;
        tree.Dir("a");
        ConfigFolder config;
        MainWindow w;
        const kes::NString before = w.Settings().Source;
        // The lock is set directly, so no real search has to be running at the time of the drop.
        w.LockCommands(true);
        QVERIFY(!Drop(Control<QLineEdit>(w, "EdFmData"), Url(tree.Path("a"))));
        QCOMPARE(w.Settings().Source, before);
        w.LockCommands(false);
        // The same URL is taken once the lock is lifted, which shows that the lock caused the
        // refusal and not the folder.
        QVERIFY(Drop(Control<QLineEdit>(w, "EdFmData"), Url(tree.Path("a"))));
        QCOMPARE(w.Settings().Source, tree.Path("a"));
    }
};

QTEST_MAIN(FolderBoxesTest)
#include "FolderBoxesTest.moc"
