// Start-up of the main window: controls, look, settings states, size and place.
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QtTest>

#include "AppTest.h"
#include "CheckListModel.h"
#include "FolderText.h"
#include "FileSystem.h"

using namespace Qt::Literals::StringLiterals;
using kes::test::ConfigFolder;

namespace {

QString Shown(const kes::NString& p) {
    return kes::NativeToQt(p);
}

// The designed client size, as far as the minimum outer size allows it.
QSize DesignedClient(const MainWindow& w) {
    const QSize frame = w.frameGeometry().size() - w.size();
    return {std::max(490, 498 - frame.width()), std::max(566, 400 - frame.height())};
}

QPoint CentredAt(const QSize& outer) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    return {(screen.width() - 28 - outer.width()) / 2, (screen.height() - 28 - outer.height()) / 2};
}

QString TextOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    return {};
}

#ifdef _WIN32
// Writes "name=type:data|..." into the settings key with RegSetValueExW, $-names in the
// data replaced by their folders; "-" makes the key with no values in it.
void StoreValues(const ConfigFolder& config, const QString& values,
                 const QList<QPair<QString, kes::NString>>& folders) {
    if (values.isEmpty()) return;
    HKEY key = nullptr;
    QVERIFY(RegCreateKeyExW(HKEY_CURRENT_USER, ConfigFolder::kKey, 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr) == ERROR_SUCCESS);
    const auto put = [&](const std::wstring& name, DWORD type, const void* data, DWORD size) {
        QVERIFY(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
                ERROR_SUCCESS);
    };
    for (const QString& item : values.split(u'|', Qt::SkipEmptyParts)) {
        if (item == u"-"_s) continue;
        const std::wstring name = item.section(u'=', 0, 0).toStdWString();
        const QString type = item.section(u'=', 1).section(u':', 0, 0);
        QString data = item.section(u'=', 1).section(u':', 1);
        for (const auto& [code, folder] : folders) data.replace(code, Shown(folder));
        const std::wstring text = data.toStdWString();
        if (type == u"sz"_s || type == u"expand"_s) {
            put(name, type == u"sz"_s ? REG_SZ : REG_EXPAND_SZ, text.c_str(),
                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        } else if (type == u"multi"_s) {
            const std::wstring list = text + L'\0' + L'\0';
            put(name, REG_MULTI_SZ, list.c_str(),
                static_cast<DWORD>(list.size() * sizeof(wchar_t)));
        } else if (type == u"dword"_s || type == u"binary"_s) {
            const DWORD d = data.toUInt();
            put(name, type == u"dword"_s ? REG_DWORD : REG_BINARY, &d, sizeof d);
        } else if (type == u"qword"_s) {
            const quint64 q = data.toULongLong();
            put(name, REG_QWORD, &q, sizeof q);
        } else {
            QFAIL(qPrintable(u"unknown value type "_s + type));
        }
    }
    RegCloseKey(key);
    QVERIFY(config.HasKeyFile());
}
#endif

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT
  private slots:
    void init() {
        // Start-up must set these itself.
        PrgEndFlag = true;
        CopyFileDt = kes::StoredSettings{};
        XlsColType.fill('x');
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("enabled");
        auto row = [](const char* name, const QString& text, QRect r, bool enabled) {
            QTest::newRow(name) << QString::fromLatin1(name) << text << r << enabled;
        };
        row("STxFmDir", u"コピー元"_s, {6, 5, 73, 21}, true);
        row("EdFmData", QString(), {82, 4, 342, 24}, true);
        row("BtnFmDir", u"参 照"_s, {428, 4, 53, 25}, true);
        row("STxToDir", u"コピー先"_s, {6, 32, 73, 21}, true);
        row("EdToData", QString(), {82, 31, 342, 24}, true);
        row("BtnToDir", u"参 照"_s, {428, 31, 53, 25}, true);
        row("RdGCporDl", u"処理区分"_s, {6, 60, 124, 45}, true);
        row("BtnSearch", u"検索"_s, {135, 70, 49, 25}, true);
        row("BtnChange", u"交換"_s, {190, 70, 49, 25}, true);
        row("CmbSelect", u"全選択"_s, {244, 70, 73, 24}, false);
        row("BtnSelect", u"選択"_s, {323, 70, 49, 25}, false);
        row("BtnEnter", u"実行"_s, {378, 70, 49, 25}, false);
        row("BtnPrgEnd", u"終了"_s, {433, 70, 49, 25}, true);
        row("CLBCopyFile", QString(), {6, 112, 478, 396}, true);
        row("LblRsltCnt", u"新規　  新しい   古い     同じ　  ﾌｫﾙﾀﾞｰ  処理数"_s, {26, 516, 384, 16},
            true);
        row("STxCntNewFl", QString(), {14, 536, 57, 20}, true);
        row("STxCntLarge", QString(), {82, 536, 57, 20}, true);
        row("STxCntSmall", QString(), {150, 536, 57, 20}, true);
        row("STxCntEqual", QString(), {218, 536, 57, 20}, true);
        row("STxCntFolder", QString(), {290, 536, 57, 20}, true);
        row("STxCntResult", QString(), {358, 536, 57, 20}, true);
        row("BtnXlsCnv", u"Excel"_s, {424, 524, 53, 25}, false);
    }

    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QRect, geometry);
        QFETCH(bool, enabled);
        ConfigFolder config;
        MainWindow w;
        auto* c = w.findChild<QWidget*>(name);
        QVERIFY(c);
        QCOMPARE(c->parentWidget(), &w);
        if (!qobject_cast<QLineEdit*>(c)) QCOMPARE(TextOf(c), text);
        QCOMPARE(c->geometry(), geometry);
        QCOMPARE(c->isEnabled(), enabled);
    }

    void membersAreTheNamedControls() {
        ConfigFolder config;
        MainWindow w;
        const QList<QPair<QWidget*, QString>> members = {
            {w.STxFmDir, u"STxFmDir"_s},         {w.EdFmData, u"EdFmData"_s},
            {w.BtnFmDir, u"BtnFmDir"_s},         {w.STxToDir, u"STxToDir"_s},
            {w.EdToData, u"EdToData"_s},         {w.BtnToDir, u"BtnToDir"_s},
            {w.RdGCporDl, u"RdGCporDl"_s},       {w.BtnSearch, u"BtnSearch"_s},
            {w.BtnChange, u"BtnChange"_s},       {w.CmbSelect, u"CmbSelect"_s},
            {w.BtnSelect, u"BtnSelect"_s},       {w.BtnEnter, u"BtnEnter"_s},
            {w.BtnPrgEnd, u"BtnPrgEnd"_s},       {w.CLBCopyFile, u"CLBCopyFile"_s},
            {w.LblRsltCnt, u"LblRsltCnt"_s},     {w.STxCntNewFl, u"STxCntNewFl"_s},
            {w.STxCntLarge, u"STxCntLarge"_s},   {w.STxCntSmall, u"STxCntSmall"_s},
            {w.STxCntEqual, u"STxCntEqual"_s},   {w.STxCntFolder, u"STxCntFolder"_s},
            {w.STxCntResult, u"STxCntResult"_s}, {w.BtnXlsCnv, u"BtnXlsCnv"_s}};
        for (const auto& [widget, name] : members) QCOMPARE(widget->objectName(), name);
    }

    void firstStartState() {
        ConfigFolder config;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), u"Kestrune Ver.1.61"_s);
        QCOMPARE(w.EdFmData->text(), Shown(kes::FallbackFolder()));
        QCOMPARE(w.EdToData->text(), Shown(kes::FallbackFolder()));
        QCOMPARE(CopyFileDt.Source, kes::FallbackFolder());
        QCOMPARE(w.size(), DesignedClient(w));
        QCOMPARE(w.frameGeometry().topLeft(), CentredAt(w.OuterSize()));
        QCOMPARE(w.ModeIndex(), 0);
        QCOMPARE(w.CmbSelect->currentIndex(), 0);
        QCOMPARE(w.CmbSelect->count(), 3);
        QCOMPARE(w.CmbSelect->itemText(1), u"新規"_s);
        QCOMPARE(w.CmbSelect->itemText(2), u"新しい"_s);
        QVERIFY(w.CmbSelect->isEditable());
        QCOMPARE(w.CLBCopyFile->model()->rowCount(), 0);
        QCOMPARE(PrgEndFlag, false);
        QVERIFY(!config.HasKeyFile());  // nothing is written before End
    }

    void gridAndColumnTypes() {
        ConfigFolder config;
        MainWindow w;
        QCOMPARE(w.StGCopyFile.RowCount(), 2);
        QCOMPARE(w.StGCopyFile.ColCount(), 4);
        const char* header[] = {" No.", "区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名", "From File", " To File "};
        const int widths[] = {36, 164, 156, 156};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(w.StGCopyFile.Cells(c, 0), std::string(header[c]));
            QCOMPARE(w.StGCopyFile.Cells(c, 1), std::string());
            QCOMPARE(w.StGCopyFile.ColWidth(c), widths[c]);
        }
        QCOMPARE(XlsColType[0], 'x');  // left as it was
        QCOMPARE(XlsColType[1], 'L');
        QCOMPARE(XlsColType[2], 'L');
        QCOMPARE(XlsColType[3], 'L');
        QCOMPARE(XlsColType[4], 'x');
        QCOMPARE(XlsColType.size(), std::size_t{257});
    }

    void look() {
        ConfigFolder config;
        MainWindow w;
        const QStringList families = {u"ＭＳ ゴシック"_s, u"MS Gothic"_s, u"IPAGothic"_s,
                                      u"Noto Sans Mono CJK JP"_s, u"monospace"_s};
        QCOMPARE(w.font().families(), families);
        QCOMPARE(w.font().pointSize(), 12);
        QCOMPARE(w.BtnSearch->font(), w.font());
        QCOMPARE(w.CLBCopyFile->font(), w.font());
        // The first of the families that the machine has (IPAGothic here).
        QVERIFY2(families.contains(QFontInfo(w.font()).family()),
                 qPrintable(QFontInfo(w.font()).family()));
        QCOMPARE(w.palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));
        QVERIFY(w.autoFillBackground());
        const QColor windowColour = QApplication::palette().color(QPalette::Base);
        for (QLabel* counter : {w.STxCntNewFl, w.STxCntLarge, w.STxCntSmall, w.STxCntEqual,
                                w.STxCntFolder, w.STxCntResult}) {
            QCOMPARE(counter->palette().color(QPalette::Window), windowColour);
            QVERIFY(counter->autoFillBackground());
            QCOMPARE(counter->text(), QString());
        }
        for (QLabel* text : {w.STxFmDir, w.STxToDir, w.STxCntNewFl, w.STxCntResult}) {
            QCOMPARE(text->alignment(), Qt::AlignCenter);
            QCOMPARE(text->frameShadow(), QFrame::Sunken);
            QCOMPARE(text->frameShape(), QFrame::Panel);
        }
        QVERIFY(!w.STxFmDir->autoFillBackground());  // the captions keep the sky blue
        // The static texts keep their size whatever their text.
        w.STxCntFolder->setText(u"123456789012345"_s);
        QCOMPARE(w.STxCntFolder->size(), QSize(57, 20));
        QVERIFY(w.CLBCopyFile->uniformItemSizes());
    }

    void tabOrder() {
        ConfigFolder config;
        MainWindow w;
        const QList<QWidget*> want = {w.EdFmData,
                                      w.BtnFmDir,
                                      w.EdToData,
                                      w.BtnToDir,
                                      w.RdGCporDl->findChild<QRadioButton*>(u"RdGCporDl_0"_s),
                                      w.RdGCporDl->findChild<QRadioButton*>(u"RdGCporDl_1"_s),
                                      w.BtnSearch,
                                      w.BtnChange,
                                      w.CmbSelect,
                                      w.BtnSelect,
                                      w.BtnEnter,
                                      w.BtnPrgEnd,
                                      w.CLBCopyFile,
                                      w.BtnXlsCnv};
        for (qsizetype i = 1; i < want.size(); ++i) {
            QWidget* next = want[i - 1]->nextInFocusChain();
            while (next && (next->focusPolicy() == Qt::NoFocus || want[i - 1]->isAncestorOf(next)))
                next = next->nextInFocusChain();
            QCOMPARE(next, want[i]);
        }
    }

#ifdef _WIN32
    void settingsStates_data() {
        // Values as start-up finds them in the registry: "name=type:data" separated by
        // "|"; $A, $B: existing folders; $G: a deleted one; $F: a file.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("from");  // A, B or FB (the fallback folder)
        QTest::addColumn<QString>("to");
        QTest::addColumn<QSize>("outer");  // invalid: the designed client size
        const QSize stored(520, 600);
        const QSize design;
        const QString sizes = u"|Height=dword:600|Width=dword:520"_s;
        QTest::newRow("no key") << QString() << u"FB"_s << u"FB"_s << design;
        QTest::newRow("an empty key") << u"-"_s << u"FB"_s << u"FB"_s << design;
        QTest::newRow("all four") << u"CopyFrom=sz:$A|CopyTo=sz:$B"_s + sizes << u"A"_s << u"B"_s
                                  << stored;
        QTest::newRow("CopyFrom missing")
            << u"CopyTo=sz:$B"_s + sizes << u"FB"_s << u"B"_s << stored;
        QTest::newRow("CopyTo missing")
            << u"CopyFrom=sz:$A"_s + sizes << u"A"_s << u"FB"_s << stored;
        QTest::newRow("Width missing")
            << u"CopyFrom=sz:$A|CopyTo=sz:$B|Height=dword:600"_s << u"FB"_s << u"FB"_s << design;
        QTest::newRow("Height stored as text")
            << u"CopyFrom=sz:$A|CopyTo=sz:$B|Height=sz:600|Width=dword:520"_s << u"FB"_s << u"FB"_s
            << design;
        QTest::newRow("Width stored as a 64-bit number")
            << u"CopyFrom=sz:$A|CopyTo=sz:$B|Height=dword:600|Width=qword:520"_s << u"FB"_s
            << u"FB"_s << design;
        QTest::newRow("Height stored as four binary bytes")
            << u"CopyFrom=sz:$A|CopyTo=sz:$B|Height=binary:600|Width=dword:520"_s << u"FB"_s
            << u"FB"_s << design;
        QTest::newRow("CopyTo not text")
            << u"CopyFrom=sz:$A|CopyTo=dword:3"_s + sizes << u"FB"_s << u"FB"_s << design;
        QTest::newRow("CopyFrom a list of texts")
            << u"CopyFrom=multi:$A|CopyTo=sz:$B"_s + sizes << u"FB"_s << u"FB"_s << design;
        QTest::newRow("CopyFrom expandable text, read literally")
            << u"CopyFrom=expand:$A|CopyTo=sz:$B"_s + sizes << u"A"_s << u"B"_s << stored;
        QTest::newRow("source deleted")
            << u"CopyFrom=sz:$G|CopyTo=sz:$B"_s + sizes << u"FB"_s << u"B"_s << stored;
        QTest::newRow("destination names a file")
            << u"CopyFrom=sz:$A|CopyTo=sz:$F"_s + sizes << u"A"_s << u"FB"_s << stored;
    }

#else
    void settingsStates_data() {
        QTest::addColumn<QString>("json");  // $A, $B: existing folders; $G: a deleted one
        QTest::addColumn<QString>("from");  // A, B or FB (the fallback folder)
        QTest::addColumn<QString>("to");
        QTest::addColumn<QSize>("outer");  // invalid: the designed client size
        const QSize stored(520, 600);
        const QSize design;
        QTest::newRow("no key") << QString() << u"FB"_s << u"FB"_s << design;
        QTest::newRow("all four")
            << uR"({"CopyFrom": $A, "CopyTo": $B, "Height": 600, "Width": 520})"_s << u"A"_s
            << u"B"_s << stored;
        QTest::newRow("CopyFrom missing")
            << uR"({"CopyTo": $B, "Height": 600, "Width": 520})"_s << u"FB"_s << u"B"_s << stored;
        QTest::newRow("CopyTo missing")
            << uR"({"CopyFrom": $A, "Height": 600, "Width": 520})"_s << u"A"_s << u"FB"_s << stored;
        QTest::newRow("Width missing") << uR"({"CopyFrom": $A, "CopyTo": $B, "Height": 600})"_s
                                       << u"FB"_s << u"FB"_s << design;
        QTest::newRow("Height stored as text")
            << uR"({"CopyFrom": $A, "CopyTo": $B, "Height": "600", "Width": 520})"_s << u"FB"_s
            << u"FB"_s << design;
        QTest::newRow("CopyTo not text")
            << uR"({"CopyFrom": $A, "CopyTo": 3, "Height": 600, "Width": 520})"_s << u"FB"_s
            << u"FB"_s << design;
        QTest::newRow("source deleted")
            << uR"({"CopyFrom": $G, "CopyTo": $B, "Height": 600, "Width": 520})"_s << u"FB"_s
            << u"B"_s << stored;
        QTest::newRow("destination names a file")
            << uR"({"CopyFrom": $A, "CopyTo": $F, "Height": 600, "Width": 520})"_s << u"A"_s
            << u"FB"_s << stored;
        QTest::newRow("truncated file")
            << uR"({"CopyFrom": $A, "CopyTo": $B, "Height": 6)"_s << u"FB"_s << u"FB"_s << design;
        QTest::newRow("top level not an object")
            << uR"([$A, $B, 600, 520])"_s << u"FB"_s << u"FB"_s << design;
    }
#endif

    void settingsStates() {
#ifdef _WIN32
        QFETCH(QString, stored);
#else
        QFETCH(QString, json);
#endif
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QSize, outer);
        kes::test::TempTree tree;
        tree.Dir("a");
        tree.Dir("b");
        tree.File("a/file.txt", "x", 0);
        const auto folder = [&](const QString& code) {
            return code == u"A"_s   ? tree.Path("a")
                   : code == u"B"_s ? tree.Path("b")
                                    : kes::FallbackFolder();
        };
        ConfigFolder config;
#ifdef _WIN32
        StoreValues(config, stored,
                    {{u"$A"_s, tree.Path("a")},
                     {u"$B"_s, tree.Path("b")},
                     {u"$G"_s, tree.Path("gone")},
                     { u"$F"_s,
                       tree.Path("a/file.txt") }});
#else
        if (!json.isEmpty()) {
            json.replace(u"$A"_s, QString::fromStdString(kes::test::JsonText(tree.Path("a"))));
            json.replace(u"$B"_s, QString::fromStdString(kes::test::JsonText(tree.Path("b"))));
            json.replace(u"$G"_s, QString::fromStdString(kes::test::JsonText(tree.Path("gone"))));
            json.replace(u"$F"_s,
                         QString::fromStdString(kes::test::JsonText(tree.Path("a/file.txt"))));
            config.Store(json.toStdString());
        }
#endif
        MainWindow w;
        QCOMPARE(CopyFileDt.Source, folder(from));
        QCOMPARE(CopyFileDt.Destination, folder(to));
        QCOMPARE(w.EdFmData->text(), Shown(folder(from)));
        QCOMPARE(w.EdToData->text(), Shown(folder(to)));
        if (outer.isValid())
            QCOMPARE(w.OuterSize(), outer);
        else
            QCOMPARE(w.size(), DesignedClient(w));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.frameGeometry().topLeft(), CentredAt(w.OuterSize()));
    }

    void storedSizeBelowTheMinimum_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("opened");
        QTest::newRow("both small") << QSize(100, 50) << QSize(498, 400);
        QTest::newRow("narrow") << QSize(300, 700) << QSize(498, 700);
        QTest::newRow("low") << QSize(700, 399) << QSize(700, 400);
        QTest::newRow("zero and negative") << QSize(0, -20) << QSize(498, 400);
    }

    void storedSizeBelowTheMinimum() {
        QFETCH(QSize, stored);
        QFETCH(QSize, opened);
        ConfigFolder config;
#ifdef _WIN32
        config.StoreAll(kes::FallbackFolder(), kes::FallbackFolder(), stored.height(),
                        stored.width());
#else
        config.Store(
            QStringLiteral(R"({"CopyFrom": "/", "CopyTo": "/", "Height": %1, "Width": %2})")
                .arg(stored.height())
                .arg(stored.width())
                .toStdString());
#endif
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.OuterSize(), opened);
        // The window cannot be made smaller by hand either.
        w.resize(10, 10);
        QCOMPARE(w.OuterSize(), QSize(498, 400));
    }

    // A size stored on a larger screen: the window shrinks to the screen's available area
    // and stands on it, title bar included, instead of at the negative place that
    // centring gives.
    void storedSizeLargerThanTheScreenKeepsTheTitleBarOnIt() {
        ConfigFolder config;
#ifdef _WIN32
        config.StoreAll(kes::FallbackFolder(), kes::FallbackFolder(), 2001, 3001);
#else
        config.Store(R"({"CopyFrom": "/", "CopyTo": "/", "Height": 2001, "Width": 3001})");
#endif
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(w.OuterSize(), avail.size());
        QCOMPARE(w.frameGeometry(), avail);
    }

    void anchorsFollowTheSize() {
        ConfigFolder config;
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(490 + 110, 566 + 34);
        QCOMPARE(w.STxFmDir->geometry(), QRect(6, 5, 73, 21));
        QCOMPARE(w.EdFmData->geometry(), QRect(82, 4, 342 + 110, 24));
        QCOMPARE(w.BtnFmDir->geometry(), QRect(428 + 110, 4, 53, 25));
        QCOMPARE(w.EdToData->geometry(), QRect(82, 31, 342 + 110, 24));
        QCOMPARE(w.BtnToDir->geometry(), QRect(428 + 110, 31, 53, 25));
        QCOMPARE(w.BtnPrgEnd->geometry(), QRect(433, 70, 49, 25));
        QCOMPARE(w.CLBCopyFile->geometry(), QRect(6, 112, 478 + 110, 396 + 34));
        QCOMPARE(w.LblRsltCnt->geometry(), QRect(26, 516 + 34, 384, 16));
        QCOMPARE(w.STxCntResult->geometry(), QRect(358, 536 + 34, 57, 20));
        QCOMPARE(w.BtnXlsCnv->geometry(), QRect(424, 524 + 34, 53, 25));
        w.resize(498, 400);
        QCOMPARE(w.CLBCopyFile->geometry(), QRect(6, 112, 478 + 8, 396 - 166));
        QCOMPARE(w.STxCntNewFl->geometry(), QRect(14, 536 - 166, 57, 20));
    }

    void gridCharWidth_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("pixels");
        const int table[][2] = {{-1, 12}, {0, 12},  {1, 12},  {7, 12},  {8, 6},
                                {9, 6},   {10, 7},  {11, 8},  {12, 8},  {13, 9},
                                {14, 10}, {15, 10}, {16, 11}, {17, 12}, {72, 12}};
        for (const auto& r : table) QTest::addRow("%d pt", r[0]) << r[0] << r[1];
    }

    void gridCharWidth() {
        QFETCH(int, points);
        QFETCH(int, pixels);
        QCOMPARE(GridCharWidth(points), pixels);
    }

    void btnEnableSetTouchesOnlyItsControls() {
        ConfigFolder config;
        MainWindow w;
        w.CheckList().Add(kes::EntryMark::New, {}, KES_N("x.txt"), kes::FileStamp::FromLocal(0), {});
        w.ListModel()->Sync();
        for (QWidget* c : {static_cast<QWidget*>(w.CmbSelect), static_cast<QWidget*>(w.BtnSelect),
                           static_cast<QWidget*>(w.BtnEnter), static_cast<QWidget*>(w.BtnXlsCnv)})
            c->setEnabled(true);
        w.BtnFmDir->setEnabled(false);
        for (bool flag : {false, true}) {
            w.BtnEnableSet(flag);
            QCOMPARE(w.BtnSearch->isEnabled(), flag);
            QCOMPARE(w.BtnChange->isEnabled(), flag);
            QVERIFY(!w.CmbSelect->isEnabled());
            QVERIFY(!w.BtnSelect->isEnabled());
            QVERIFY(!w.BtnEnter->isEnabled());
            QVERIFY(w.BtnXlsCnv->isEnabled());
            QVERIFY(!w.BtnFmDir->isEnabled());
            QVERIFY(w.BtnToDir->isEnabled());
            QVERIFY(w.BtnPrgEnd->isEnabled());
            QVERIFY(w.RdGCporDl->isEnabled());
        }
    }

    void modeGroup() {
        ConfigFolder config;
        MainWindow w;
        auto* del = w.RdGCporDl->findChild<QRadioButton*>(u"RdGCporDl_1"_s);
        QCOMPARE(del->text(), u"削除"_s);
        QTest::mouseClick(del, Qt::LeftButton);
        QCOMPARE(w.ModeIndex(), 1);
        w.SetModeIndex(0);
        QCOMPARE(w.ModeIndex(), 0);
        QVERIFY(!del->isChecked());
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
