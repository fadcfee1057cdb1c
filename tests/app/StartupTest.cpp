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
#include "FileSystem.h"
#include "FolderText.h"
#include "PlatformSettings.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::Literals::StringLiterals;
using kes::GridCharWidth;
using kes::MainWindow;
using kes::test::ConfigFolder;
using kes::test::Control;

namespace {

// Brings a native path into the QString form the line edits hold, so that expected and shown
// folders can be compared as text.
QString Shown(const kes::NString& p) {
    return kes::NativeToQt(p);
}

// The designed client size, as far as the minimum outer size allows it.
QSize DesignedClient(const MainWindow& w) {
    // The frame is measured from the window at the moment of the call, so the result can differ
    // before and after the window system has put its decoration on.
    const QSize frame = w.frameGeometry().size() - w.size();
    // The outer minimum is 498 by 400, so what the frame doesn't cover of it has to come from the
    // client area. With no frame the client is 498 by 566. With a frame 16 wide, 498 - 16 = 482 is
    // below 490, and the width is the designed 490.
    return {std::max(490, 498 - frame.width()), std::max(566, 400 - frame.height())};
}

// Reckons with the full screen less 28 pixels each way, not with the available area. On a 1024 by
// 768 screen an outer size of 498 by 566 stands at ((1024 - 28 - 498) / 2, (768 - 28 - 566) / 2) =
// (249, 87). An outer size beyond the screen gives negative coordinates.
QPoint CentredAt(const QSize& outer) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    return {(screen.width() - 28 - outer.width()) / 2, (screen.height() - 28 - outer.height()) / 2};
}

// Tries the widget classes in turn, as each keeps its caption under another getter. A widget of
// none of them, such as the list view, gives an empty string, which is what its row in
// controls_data expects.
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
    // An empty string leaves the key uncreated, which is a different state from the "-" string:
    // that one passes this line, gets its key and then stores nothing in it.
    if (values.isEmpty()) return;
    HKEY key = nullptr;
    QVERIFY(RegCreateKeyExW(HKEY_CURRENT_USER, ConfigFolder::kKey, 0, nullptr, 0, KEY_WRITE,
                            nullptr, &key, nullptr) == ERROR_SUCCESS);
    // QVERIFY leaves the enclosing function with a plain return when it fails, so this lambda,
    // like StoreValues itself, has to return void.
    const auto put = [&](const std::wstring& name, DWORD type, const void* data, DWORD size) {
        QVERIFY(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
                ERROR_SUCCESS);
    };
    for (const QString& item : values.split(u'|', Qt::SkipEmptyParts)) {
        if (item == u"-"_s) continue;
        // For "CopyFrom=sz:$A" the part before "=" is the name, the part up to the first ":" is
        // the type "sz", and all that follows is the data "$A".
        const std::wstring name = item.section(u'=', 0, 0).toStdWString();
        const QString type = item.section(u'=', 1).section(u':', 0, 0);
        QString data = item.section(u'=', 1).section(u':', 1);
        // The folders go in after the item has been taken apart, so a colon in a path, as after a
        // drive letter, is not mistaken for the separator behind the type.
        for (const auto& [code, folder] : folders) data.replace(code, Shown(folder));
        const std::wstring text = data.toStdWString();
        if (type == u"sz"_s || type == u"expand"_s) {
            // The size is in bytes and counts the closing null, as the registry wants for text:
            // "600" is four wide characters, 8 bytes on Windows.
            put(name, type == u"sz"_s ? REG_SZ : REG_EXPAND_SZ, text.c_str(),
                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        } else if (type == u"multi"_s) {
            // A REG_MULTI_SZ value ends each text with a null and the list with one more. Both are
            // part of the std::wstring here, so its size() already counts them and no + 1 follows.
            const std::wstring list = text + L'\0' + L'\0';
            put(name, REG_MULTI_SZ, list.c_str(),
                static_cast<DWORD>(list.size() * sizeof(wchar_t)));
        } else if (type == u"dword"_s || type == u"binary"_s) {
            // Both types store the same four bytes and differ in the type code alone, so a reader
            // that looks at the size but not at the type would take the binary value for a number.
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
    // Checked after the key is closed, so that a row with a key, even an empty one, can't run by
    // mistake as the "no key" case.
    QVERIFY(config.HasKeyFile());
}
#endif

}  // namespace

// Checks a newly built main window against fixed expectations. Qt Test runs the private slots as
// tests, and a slot with a partner ending in _data runs once for each of its rows. The tests share
// no state: each one that needs a window makes its own ConfigFolder, stores settings in it where
// the case calls for them, and then constructs MainWindow. That order matters, because the window
// takes its folders and size from the stored settings while it is constructed. Checks of the
// window's place on the screen wait until it is exposed.
class StartupTest : public QObject {
    Q_OBJECT
  private slots:
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<bool>("enabled");
        // The name serves twice: as the tag of the row in the test output and as the object name
        // that controls() looks up.
        auto row = [](const char* name, const QString& text, QRect r, bool enabled) {
            QTest::newRow(name) << QString::fromLatin1(name) << text << r << enabled;
        };
        // The rectangles belong to a client area of 490 by 566. anchorsFollowTheSize starts from
        // the same numbers and adds the change in size to them, so a control moved here has to be
        // moved there too.
        row("STxFmDir", u"コピー元"_s, {6, 5, 73, 21}, true);
        row("EdFmData", QString(), {82, 4, 342, 24}, true);
        row("BtnFmDir", u"参 照"_s, {428, 4, 53, 25}, true);
        row("STxToDir", u"コピー先"_s, {6, 32, 73, 21}, true);
        row("EdToData", QString(), {82, 31, 342, 24}, true);
        row("BtnToDir", u"参 照"_s, {428, 31, 53, 25}, true);
        row("RdGCporDl", u"処理区分"_s, {6, 60, 124, 45}, true);
        row("BtnSearch", u"検索"_s, {135, 70, 49, 25}, true);
        row("BtnChange", u"交換"_s, {190, 70, 49, 25}, true);
        // This box, the two buttons after it and BtnXlsCnv start disabled.
        // btnEnableSetTouchesOnlyItsControls enables the same four by hand before it calls
        // ResetCommands.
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
        // findChild searches the whole tree below the window, so finding the control doesn't prove
        // that it is a direct child. The geometry below is relative to the parent and would mean
        // something else inside another widget.
        QCOMPARE(c->parentWidget(), &w);
        // The line edits are left out because they show a folder that depends on the machine;
        // firstStartState and settingsStates compare their text.
        if (!qobject_cast<QLineEdit*>(c)) QCOMPARE(TextOf(c), text);
        QCOMPARE(c->geometry(), geometry);
        QCOMPARE(c->isEnabled(), enabled);
    }

    void membersAreTheNamedControls() {
        ConfigFolder config;
        MainWindow w;
        // Holds the same 22 names as controls_data, here each with its exact widget class, so a
        // new control needs an entry in both lists.
        const QList<QPair<QWidget*, QString>> members = {
            {Control<QLabel>(w, "STxFmDir"), u"STxFmDir"_s},
            {Control<QLineEdit>(w, "EdFmData"), u"EdFmData"_s},
            {Control<QPushButton>(w, "BtnFmDir"), u"BtnFmDir"_s},
            {Control<QLabel>(w, "STxToDir"), u"STxToDir"_s},
            {Control<QLineEdit>(w, "EdToData"), u"EdToData"_s},
            {Control<QPushButton>(w, "BtnToDir"), u"BtnToDir"_s},
            {Control<QGroupBox>(w, "RdGCporDl"), u"RdGCporDl"_s},
            {Control<QPushButton>(w, "BtnSearch"), u"BtnSearch"_s},
            {Control<QPushButton>(w, "BtnChange"), u"BtnChange"_s},
            {Control<QComboBox>(w, "CmbSelect"), u"CmbSelect"_s},
            {Control<QPushButton>(w, "BtnSelect"), u"BtnSelect"_s},
            {Control<QPushButton>(w, "BtnEnter"), u"BtnEnter"_s},
            {Control<QPushButton>(w, "BtnPrgEnd"), u"BtnPrgEnd"_s},
            {Control<QListView>(w, "CLBCopyFile"), u"CLBCopyFile"_s},
            {Control<QLabel>(w, "LblRsltCnt"), u"LblRsltCnt"_s},
            {Control<QLabel>(w, "STxCntNewFl"), u"STxCntNewFl"_s},
            {Control<QLabel>(w, "STxCntLarge"), u"STxCntLarge"_s},
            {Control<QLabel>(w, "STxCntSmall"), u"STxCntSmall"_s},
            {Control<QLabel>(w, "STxCntEqual"), u"STxCntEqual"_s},
            {Control<QLabel>(w, "STxCntFolder"), u"STxCntFolder"_s},
            {Control<QLabel>(w, "STxCntResult"), u"STxCntResult"_s},
            {Control<QPushButton>(w, "BtnXlsCnv"), u"BtnXlsCnv"_s}};
        for (const auto& [widget, name] : members) QCOMPARE(widget->objectName(), name);
    }

    void firstStartState() {
        ConfigFolder config;
        MainWindow w;
        w.show();
        // The frame is part of both the expected size and the expected place, and it is settled
        // only once the window system has shown the window.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), u"Kestrune Ver.1.61"_s);
        QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), Shown(kes::FallbackFolder()));
        QCOMPARE(Control<QLineEdit>(w, "EdToData")->text(), Shown(kes::FallbackFolder()));
        QCOMPARE(w.Settings().Source, kes::FallbackFolder());
        QCOMPARE(w.size(), DesignedClient(w));
        QCOMPARE(w.frameGeometry().topLeft(), CentredAt(w.OuterSize()));
        QCOMPARE(w.ModeIndex(), 0);
        QCOMPARE(Control<QComboBox>(w, "CmbSelect")->currentIndex(), 0);
        // The first entry is the select-all text that controls_data checks as the current text;
        // the other two are compared here because their positions in the list matter.
        QCOMPARE(Control<QComboBox>(w, "CmbSelect")->count(), 3);
        QCOMPARE(Control<QComboBox>(w, "CmbSelect")->itemText(1), u"新規"_s);
        QCOMPARE(Control<QComboBox>(w, "CmbSelect")->itemText(2), u"新しい"_s);
        QVERIFY(Control<QComboBox>(w, "CmbSelect")->isEditable());
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->model()->rowCount(), 0);
        QCOMPARE(w.EndRequested(), false);
        QVERIFY(!config.HasKeyFile());  // nothing is written before End
    }

    void gridAndColumnTypes() {
        ConfigFolder config;
        MainWindow w;
        // A fresh grid has the header row and one empty row below it. Cells takes the column first
        // and the row second.
        QCOMPARE(w.Grid().RowCount(), 2);
        QCOMPARE(w.Grid().ColCount(), 4);
        const char* header[] = {" No.", "区 ﾌｫﾙﾀﾞｰ&ﾌｧｲﾙ名", "From File", " To File "};
        const int widths[] = {36, 164, 156, 156};
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(w.Grid().Cells(c, 0), std::string(header[c]));
            QCOMPARE(w.Grid().Cells(c, 1), std::string());
            QCOMPARE(w.Grid().ColWidth(c), widths[c]);
        }
        // The array has 257 entries, indexes 0 to 256. Of those checked, 1 to 3 hold 'L' while 0
        // and 4 hold a zero character, so an index shifted by one shows up at either end.
        const kes::ColumnTypes& types = w.ExportColumnTypes();
        QCOMPARE(types[0], '\0');  // not a column of the grid
        QCOMPARE(types[1], 'L');
        QCOMPARE(types[2], 'L');
        QCOMPARE(types[3], 'L');
        QCOMPARE(types[4], '\0');
        QCOMPARE(types.size(), std::size_t{257});
    }

    void look() {
        ConfigFolder config;
        MainWindow w;
        const QStringList families = {u"ＭＳ ゴシック"_s, u"MS Gothic"_s, u"IPAGothic"_s,
                                      u"Noto Sans Mono CJK JP"_s, u"monospace"_s};
        QCOMPARE(w.font().families(), families);
        QCOMPARE(w.font().pointSize(), 12);
        QCOMPARE(Control<QPushButton>(w, "BtnSearch")->font(), w.font());
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->font(), w.font());
        // The first of the families that the machine has (IPAGothic here).
        QVERIFY2(families.contains(QFontInfo(w.font()).family()),
                 qPrintable(QFontInfo(w.font()).family()));
        QCOMPARE(w.palette().color(QPalette::Window), QColor(0xA6, 0xCA, 0xF0));
        QVERIFY(w.autoFillBackground());
        // The counters take the colour of entry fields: the application's Base colour is expected
        // under the Window role, since that is the role a label fills its background with.
        const QColor windowColour = QApplication::palette().color(QPalette::Base);
        for (QLabel* counter :
             {Control<QLabel>(w, "STxCntNewFl"), Control<QLabel>(w, "STxCntLarge"),
              Control<QLabel>(w, "STxCntSmall"), Control<QLabel>(w, "STxCntEqual"),
              Control<QLabel>(w, "STxCntFolder"), Control<QLabel>(w, "STxCntResult")}) {
            QCOMPARE(counter->palette().color(QPalette::Window), windowColour);
            // A child widget doesn't paint its own background colour unless this flag is set.
            // Without it the window's blue would show through, although the palette compared above
            // would still be right.
            QVERIFY(counter->autoFillBackground());
            QCOMPARE(counter->text(), QString());
        }
        for (QLabel* text :
             {Control<QLabel>(w, "STxFmDir"), Control<QLabel>(w, "STxToDir"),
              Control<QLabel>(w, "STxCntNewFl"), Control<QLabel>(w, "STxCntResult")}) {
            QCOMPARE(text->alignment(), Qt::AlignCenter);
            QCOMPARE(text->frameShadow(), QFrame::Sunken);
            QCOMPARE(text->frameShape(), QFrame::Panel);
        }
        QVERIFY(!Control<QLabel>(w, "STxFmDir")
                     ->autoFillBackground());  // the captions keep the sky blue
        // The static texts keep their size whatever their text.
        Control<QLabel>(w, "STxCntFolder")->setText(u"123456789012345"_s);
        // Fifteen digits at 12 points are far wider than 57 pixels, so a label that fitted itself
        // to its text would grow here.
        QCOMPARE(Control<QLabel>(w, "STxCntFolder")->size(), QSize(57, 20));
        // With this flag the view measures one item and takes the size for the rest, which keeps
        // long lists quick but requires rows of equal height.
        QVERIFY(Control<QListView>(w, "CLBCopyFile")->uniformItemSizes());
    }

    void tabOrder() {
        ConfigFolder config;
        MainWindow w;
        // Controls that start disabled are listed too, because the walk below looks at the focus
        // policy and not at whether a control is enabled.
        const QList<QWidget*> want = {
            Control<QLineEdit>(w, "EdFmData"),
            Control<QPushButton>(w, "BtnFmDir"),
            Control<QLineEdit>(w, "EdToData"),
            Control<QPushButton>(w, "BtnToDir"),
            Control<QGroupBox>(w, "RdGCporDl")->findChild<QRadioButton*>(u"RdGCporDl_0"_s),
            Control<QGroupBox>(w, "RdGCporDl")->findChild<QRadioButton*>(u"RdGCporDl_1"_s),
            Control<QPushButton>(w, "BtnSearch"),
            Control<QPushButton>(w, "BtnChange"),
            Control<QComboBox>(w, "CmbSelect"),
            Control<QPushButton>(w, "BtnSelect"),
            Control<QPushButton>(w, "BtnEnter"),
            Control<QPushButton>(w, "BtnPrgEnd"),
            Control<QListView>(w, "CLBCopyFile"),
            Control<QPushButton>(w, "BtnXlsCnv")};
        for (qsizetype i = 1; i < want.size(); ++i) {
            QWidget* next = want[i - 1]->nextInFocusChain();
            // The focus chain also holds labels, the group box and inner parts of controls.
            // Widgets without a focus policy are passed over, and so are descendants of the
            // control just left, such as the line edit inside the editable CmbSelect. From
            // BtnToDir the walk thus goes past the group box to its first radio button.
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
        // A default QSize is (-1, -1) and so not valid; settingsStates takes that as the sign to
        // compare the client size with DesignedClient.
        const QSize design;
        // Starts with the separator so that it can be appended straight to the folder items.
        const QString sizes = u"|Height=dword:600|Width=dword:520"_s;
        QTest::newRow("no key") << QString() << u"FB"_s << u"FB"_s << design;
        QTest::newRow("an empty key") << u"-"_s << u"FB"_s << u"FB"_s << design;
        QTest::newRow("all four") << u"CopyFrom=sz:$A|CopyTo=sz:$B"_s + sizes << u"A"_s << u"B"_s
                                  << stored;
        // A folder value that is missing falls back alone: the other folder and the stored size
        // still count.
        QTest::newRow("CopyFrom missing")
            << u"CopyTo=sz:$B"_s + sizes << u"FB"_s << u"B"_s << stored;
        QTest::newRow("CopyTo missing")
            << u"CopyFrom=sz:$A"_s + sizes << u"A"_s << u"FB"_s << stored;
        // A missing number is treated more strictly than a missing folder: the whole set is
        // dropped, so both good folders give way to the fallback as well. A value of the wrong
        // type, in the rows that follow, has the same effect.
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
        // The value is well formed, but its folder is gone. That costs this one folder and not the
        // set, unlike a value of the wrong type.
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
        // The $ codes stand without quotes, because JsonText delivers the path as a complete JSON
        // string, quotes and escapes included.
        QTest::newRow("all four")
            << uR"({"CopyFrom": $A, "CopyTo": $B, "Height": 600, "Width": 520})"_s << u"A"_s
            << u"B"_s << stored;
        QTest::newRow("CopyFrom missing")
            << uR"({"CopyTo": $B, "Height": 600, "Width": 520})"_s << u"FB"_s << u"B"_s << stored;
        QTest::newRow("CopyTo missing")
            << uR"({"CopyFrom": $A, "Height": 600, "Width": 520})"_s << u"A"_s << u"FB"_s << stored;
        // As on Windows, a missing or mistyped number or a mistyped folder drops the whole set,
        // while a missing or unusable folder falls back alone.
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
        // The text stops inside the number, after both folders were complete. Falling back for
        // both shows that nothing is taken from a file that doesn't parse as a whole.
        QTest::newRow("truncated file")
            << uR"({"CopyFrom": $A, "CopyTo": $B, "Height": 6)"_s << u"FB"_s << u"FB"_s << design;
        QTest::newRow("top level not an object")
            << uR"([$A, $B, 600, 520])"_s << u"FB"_s << u"FB"_s << design;
    }
#endif

    // Turns the folder codes of a row into real paths, stores the settings in the platform's own
    // form, builds the window and compares what it took over. The fetched variable has to bear the
    // name of the data column, so it is "stored" on Windows and "json" elsewhere.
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
        // A regular file inside "a" serves as the destination that is no folder. "gone" is never
        // created, so its path names nothing, just like a deleted folder.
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
        // In the "no key" row nothing is stored at all, which is not the same as storing an empty
        // text.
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
        QCOMPARE(w.Settings().Source, folder(from));
        QCOMPARE(w.Settings().Destination, folder(to));
        QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), Shown(folder(from)));
        QCOMPARE(Control<QLineEdit>(w, "EdToData")->text(), Shown(folder(to)));
        // A stored size is the outer one, frame included, while the designed size is that of the
        // client area, so the two cases compare different measures.
        if (outer.isValid())
            QCOMPARE(w.OuterSize(), outer);
        else
            QCOMPARE(w.size(), DesignedClient(w));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The place follows from the outer size the window really has, so this holds for stored
        // and designed sizes alike, as long as they fit the screen.
        QCOMPARE(w.frameGeometry().topLeft(), CentredAt(w.OuterSize()));
    }

    void storedSizeBelowTheMinimum_data() {
        QTest::addColumn<QSize>("stored");
        QTest::addColumn<QSize>("opened");
        // Width and height are raised separately: "narrow" turns 300 into 498 and keeps 700, "low"
        // turns 399 into 400 and keeps 700. The 700s need a screen whose available area holds
        // them, since larger windows are cut down to it.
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
        // Height comes before width in this call, the reverse of QSize. For "narrow" the arguments
        // are 700 and then 300.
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
        // Height 2001, width 3001. The primary screen's available area has to be smaller than this
        // both ways, or the window would have no reason to shrink and the comparison with that
        // area would fail.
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
        // resize sets the client area, so the differences from the 490 by 566 design are exactly
        // 110 and 34, and each expected rectangle adds one or both where its control follows that
        // edge.
        w.resize(490 + 110, 566 + 34);
        QCOMPARE(Control<QLabel>(w, "STxFmDir")->geometry(), QRect(6, 5, 73, 21));
        QCOMPARE(Control<QLineEdit>(w, "EdFmData")->geometry(), QRect(82, 4, 342 + 110, 24));
        QCOMPARE(Control<QPushButton>(w, "BtnFmDir")->geometry(), QRect(428 + 110, 4, 53, 25));
        QCOMPARE(Control<QLineEdit>(w, "EdToData")->geometry(), QRect(82, 31, 342 + 110, 24));
        QCOMPARE(Control<QPushButton>(w, "BtnToDir")->geometry(), QRect(428 + 110, 31, 53, 25));
        // The buttons of the middle row stay where they are, while the browse buttons above them
        // move with the right edge.
        QCOMPARE(Control<QPushButton>(w, "BtnPrgEnd")->geometry(), QRect(433, 70, 49, 25));
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->geometry(),
                 QRect(6, 112, 478 + 110, 396 + 34));
        QCOMPARE(Control<QLabel>(w, "LblRsltCnt")->geometry(), QRect(26, 516 + 34, 384, 16));
        QCOMPARE(Control<QLabel>(w, "STxCntResult")->geometry(), QRect(358, 536 + 34, 57, 20));
        // Moves down with the bottom edge but not to the right, although it stands at the right
        // side of the window.
        QCOMPARE(Control<QPushButton>(w, "BtnXlsCnv")->geometry(), QRect(424, 524 + 34, 53, 25));
        // Now 8 wider and 166 lower than the design (400 - 566 = -166): the list shrinks to 396 -
        // 166 = 230 and the row of counters moves up by the same 166.
        w.resize(498, 400);
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->geometry(),
                 QRect(6, 112, 478 + 8, 396 - 166));
        QCOMPARE(Control<QLabel>(w, "STxCntNewFl")->geometry(), QRect(14, 536 - 166, 57, 20));
    }

    void gridCharWidth_data() {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("pixels");
        // From 8 to 16 points the width is two thirds of the size, rounded up: 10 gives 6.67 and
        // so 7, 16 gives 10.67 and so 11. Sizes outside that range, zero and negative ones
        // included, give 12. The rows at 7, 8, 16 and 17 hold the two edges.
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
        // Puts an entry in the list first, so that the controls found disabled below are not
        // disabled merely for want of entries.
        w.CheckList().Add(kes::EntryMark::New, {}, KES_N("x.txt"), kes::FileStamp::FromLocal(0),
                          {});
        w.ListModel()->Sync();
        // The casts give the braced list a single element type; with pointers to different widget
        // classes the loop would not compile.
        for (QWidget* c : {static_cast<QWidget*>(Control<QComboBox>(w, "CmbSelect")),
                           static_cast<QWidget*>(Control<QPushButton>(w, "BtnSelect")),
                           static_cast<QWidget*>(Control<QPushButton>(w, "BtnEnter")),
                           static_cast<QWidget*>(Control<QPushButton>(w, "BtnXlsCnv"))})
            c->setEnabled(true);
        // BtnFmDir is switched off and BtnXlsCnv was switched on, each the opposite of its
        // start-up state, so a ResetCommands that set them back would be noticed.
        Control<QPushButton>(w, "BtnFmDir")->setEnabled(false);
        for (bool flag : {false, true}) {
            // The flag reaches BtnSearch and BtnChange only. CmbSelect, BtnSelect and BtnEnter go
            // off with false and stay off with true, so they have to be enabled elsewhere.
            w.ResetCommands(flag);
            QCOMPARE(Control<QPushButton>(w, "BtnSearch")->isEnabled(), flag);
            QCOMPARE(Control<QPushButton>(w, "BtnChange")->isEnabled(), flag);
            QVERIFY(!Control<QComboBox>(w, "CmbSelect")->isEnabled());
            QVERIFY(!Control<QPushButton>(w, "BtnSelect")->isEnabled());
            QVERIFY(!Control<QPushButton>(w, "BtnEnter")->isEnabled());
            QVERIFY(Control<QPushButton>(w, "BtnXlsCnv")->isEnabled());
            QVERIFY(!Control<QPushButton>(w, "BtnFmDir")->isEnabled());
            QVERIFY(Control<QPushButton>(w, "BtnToDir")->isEnabled());
            QVERIFY(Control<QPushButton>(w, "BtnPrgEnd")->isEnabled());
            QVERIFY(Control<QGroupBox>(w, "RdGCporDl")->isEnabled());
        }
    }

    void modeGroup() {
        ConfigFolder config;
        MainWindow w;
        auto* del = Control<QGroupBox>(w, "RdGCporDl")->findChild<QRadioButton*>(u"RdGCporDl_1"_s);
        QCOMPARE(del->text(), u"削除"_s);
        // Covers both directions: a click on the button has to reach ModeIndex, and SetModeIndex
        // has to move the check mark away from it.
        QTest::mouseClick(del, Qt::LeftButton);
        QCOMPARE(w.ModeIndex(), 1);
        w.SetModeIndex(0);
        QCOMPARE(w.ModeIndex(), 0);
        QVERIFY(!del->isChecked());
    }

#ifndef _WIN32
    // What stands at the settings file's name is judged by what was opened: a FIFO
    // (which no one writes to), a file larger than settings ever are, and a link to a
    // FIFO all read as no settings, and the window comes up as on a first start; End
    // then writes a good file in their place. A link to a good file is read through.
    void aSettingsFileThatIsNoSmallRegularFileReadsAsNone_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::newRow("FIFO") << u"fifo"_s << false;
        // The text is valid JSON, since blanks may follow the closing brace, so its size is the
        // one thing that can get it refused.
        QTest::newRow("2 MiB of good settings") << u"large"_s << false;
        QTest::newRow("link to a FIFO") << u"link to fifo"_s << false;
        QTest::newRow("link to a good file") << u"link to file"_s << true;
    }

    void aSettingsFileThatIsNoSmallRegularFileReadsAsNone() {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        kes::test::TempTree tree;
        tree.Dir("a");
        tree.Dir("b");
        ConfigFolder config;
        // Makes the settings file once in the ordinary way, so that its folder exists. The file is
        // then unlinked, because mkfifo and symlink fail when the name is already taken.
        config.Store("{}");
        const std::string file = QFile::encodeName(config.KeyFile()).toStdString();
        const std::string good = "{\"CopyFrom\": " + kes::test::JsonText(tree.Path("a")) +
                                 ", \"CopyTo\": " + kes::test::JsonText(tree.Path("b")) +
                                 ", \"Height\": 500, \"Width\": 700}";
        QVERIFY(::unlink(file.c_str()) == 0);
        if (kind == u"fifo"_s) {
            QVERIFY(::mkfifo(file.c_str(), 0600) == 0);
        } else if (kind == u"large"_s) {
            // 2 << 20 is 2,097,152 blanks behind the good settings.
            kes::test::WriteFileAt(file, good + std::string(2 << 20, ' '), 0);
        } else if (kind == u"link to fifo"_s) {
            QVERIFY(::mkfifo(tree.Path("fifo").c_str(), 0600) == 0);
            QVERIFY(::symlink(tree.Path("fifo").c_str(), file.c_str()) == 0);
        } else {
            kes::test::WriteFileAt(tree.Path("good.json"), good, 0);
            QVERIFY(::symlink(tree.Path("good.json").c_str(), file.c_str()) == 0);
        }
        // A read that blocked would hold the test for ever: the alarm ends it instead.
        ::alarm(60);
        {
            // Opening a FIFO to read normally waits for a writer, and none comes here; SIGALRM
            // would then end the process after 60 seconds. The inner block destroys the window
            // before the file is examined.
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            ::alarm(0);
            QCOMPARE(w.Settings().Source, read ? tree.Path("a") : kes::FallbackFolder());
            QCOMPARE(w.Settings().Destination, read ? tree.Path("b") : kes::FallbackFolder());
            if (!read) QCOMPARE(w.size(), DesignedClient(w));
            // The folders are swapped against those in the good settings, so the values read back
            // at the end can only come from the write at End, even where the old file was
            // readable.
            w.SetFolders(tree.Path("b"), tree.Path("a"));
            QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
            QVERIFY(w.EndRequested());
        }
        ::alarm(0);
        struct stat st {};
        // stat follows links, so the check holds whether a link was replaced by a file or still
        // leads to a regular one. A FIFO left at either end fails it.
        QVERIFY(::stat(file.c_str(), &st) == 0);
        QVERIFY(S_ISREG(st.st_mode));
        // Shows that the 2 MiB file was really replaced or cut short, not just overwritten at its
        // start.
        QVERIFY(st.st_size < 4096);
        kes::StoredSettings stored;
        // Reads the file back without a window, so the check rests on what is on disk and not on
        // what the window remembers.
        QVERIFY(kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings()));
        QCOMPARE(stored.Source, tree.Path("b"));
        QCOMPARE(stored.Destination, tree.Path("a"));
    }
#endif
};

// Supplies main with the application object that widgets need. The moc file is included below
// because a class with Q_OBJECT declared in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
