// The folder picker on the offscreen platform, over real folders in a temporary
// folder: the dialog alone, then the two folder buttons of the main window.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <random>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "AppTest.h"
#include "CheckListModel.h"
#include "Dialogs.h"
#include "DirListBox.h"
#include "DirTreeModel.h"
#include "DriveComboBox.h"
#include "Drives.h"
#include "FolderPicker.h"
#include "FolderText.h"
#include "MainWindow.h"
#include "TempTree.h"

using namespace Qt::StringLiterals;
using kes::FolderPicker;
using kes::MainWindow;
using kes::NString;
using kes::test::Control;
using kes::test::FakeDialogs;
using kes::test::TempTree;

namespace {

// Runs a step on the folder picker once it is shown modally, from inside its loop, and
// makes sure the dialog closes afterwards even when a check of the step failed.
class WhenPickerShown {
  public:
    explicit WhenPickerShown(std::function<void(FolderPicker*)> step) : step_(std::move(step)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<FolderPicker*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            timer_.stop();
            ran = true;
            caption = dialog->windowTitle();
            QPointer<FolderPicker> alive = dialog;
            step_(dialog);
            if (alive && alive->isVisible()) alive->done(QDialog::Rejected);
        });
        timer_.start(5);
    }
    bool ran = false;
    QString caption;

  private:
    std::function<void(FolderPicker*)> step_;
    QTimer timer_;
};

// The picker's parts, found as automation finds them: by their control names.
QLabel* Label(FolderPicker& d, const char* name) {
    return d.findChild<QLabel*>(QString::fromLatin1(name));
}
kes::DriveComboBox* DriveBox(FolderPicker& d) {
    return d.findChild<kes::DriveComboBox*>(u"DriveComb"_s);
}
kes::DirListBox* FolderList(FolderPicker& d) {
    return d.findChild<kes::DirListBox*>(u"DirListBox"_s);
}
QPushButton* OkButton(FolderPicker& d) {
    return d.findChild<QPushButton*>(u"BtnSelect"_s);
}

// Where the picker's six controls stand: the drive label and box, the folder label and
// list, the OK button and the selected-folder label.
QList<QRect> Places(FolderPicker& d) {
    return {Label(d, "STxDrive")->geometry(),  DriveBox(d)->geometry(),
            Label(d, "STxFolder")->geometry(), FolderList(d)->geometry(),
            OkButton(d)->geometry(),           Label(d, "STxSelect")->geometry()};
}

kes::DirTreeModel* ModelOf(FolderPicker* d) {
    return FolderList(*d)->Model();
}

bool WaitListed(FolderPicker* d) {
    return QTest::qWaitFor([d] { return !ModelOf(d)->IsLoading(); }, 20000);
}

QStringList Rows(FolderPicker* d) {
    QStringList out;
    auto* m = ModelOf(d);
    for (int r = 0; r < m->rowCount(); ++r) out << m->index(r).data().toString();
    return out;
}

int RowOf(FolderPicker* d, const QString& text) {
    return static_cast<int>(Rows(d).indexOf(text));
}

void DoubleClickRow(FolderPicker* d, int row) {
    auto* list = FolderList(*d);
    const QModelIndex idx = ModelOf(d)->index(row);
    QVERIFY(idx.isValid());
    list->scrollTo(idx);
    // The view lays out its items later than the model announces them.
    QVERIFY(QTest::qWaitFor([&] { return list->indexAt(list->visualRect(idx).center()) == idx; }));
    // A real double click: the first click, then the second press that the window
    // system reports as a double click.
    const QPoint at = list->visualRect(idx).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

QString Text(const NString& native) {
    return kes::NativeToQt(native);
}

void Preset(FolderPicker& d, const NString& folder) {
    std::string reason;
    QVERIFY2(d.Preset(folder, reason), reason.c_str());
    QVERIFY(WaitListed(&d));
}

// Gives the drive box an extra "drive": a temporary folder stands for a mounted volume.
void SetDrives(FolderPicker& d, std::vector<NString> drives) {
    DriveBox(d)->SetDrives(drives);
    FolderList(d)->SetDrives(std::move(drives));
}

// The drive the temporary folders lie on ("/" on POSIX, "C:" on Windows), and its root
// as the picker opens and shows it ("/", "C:\\").
NString RootDrive() {
#ifdef _WIN32
    return kes::DriveOf(std::filesystem::temp_directory_path().native(), kes::ListDrives());
#else
    return "/";
#endif
}
NString RootPath() {
    return kes::TrimFolder(kes::DriveRoot(RootDrive()));
}
QString RootText() {
    return Text(RootPath());
}

int DriveIndex(FolderPicker& d, const NString& drive) {
    const auto& all = DriveBox(d)->Drives();
    return static_cast<int>(std::find(all.begin(), all.end(), drive) - all.begin());
}

}  // namespace

class FolderPickerTest : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    // The dialog alone.
    void designedDialog();
    void anchorsFollowTheSize();
    void presetShowsThePathThenTheSubfolders();
    void doubleClickEntersAFolder();
    void enterOpensAFolderAndNothingElseCloses();
    void choosingADriveShowsItsRoot();
    void aDriveThatCannotBeEnteredChangesNothing();
    void aVanishedFolderChangesNothing();
#ifndef _WIN32
    // Permission modes: POSIX only.
    void unreadableFolder_data();
    void unreadableFolder();
#endif
    void aHugeFolderArrivesInBatchesAndSorted();
    void anotherFolderDropsTheListingUnderWay();
    void dialogGoneWhileListing();
#ifndef _WIN32
    void dialogGoneWhileASlowDiskHoldsTheListing();
#endif
    void placement_data();
    void placement();
    void activationGivesTheSelectionTheWindowColour();

    // The folder buttons of the main window.
    void choosingASubfolder_data();
    void choosingASubfolder();
    void choosingTheRoot();
    void aNameThatIsNotText();
    void pressingDecideAtOnce();
    void aBlankOtherFolderKeepsTheCommands();
    void aStoredFolderThatVanished();

  private:
    // A folder with many subfolders, made once: removing folders is slow on some disks.
    static constexpr int kHuge = 1200;
    const NString& HugeFolder();
    std::unique_ptr<TempTree> huge_;
    std::unique_ptr<TempTree> tree_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<MainWindow> main_;
    MainWindow& Main();
    void FillLastSearch(MainWindow& w);
};

void FolderPickerTest::init() {
    tree_ = std::make_unique<TempTree>();
    dialogs_ = std::make_unique<FakeDialogs>();
    tree_->Dir("a/b/c");
    tree_->Dir("a/b/x");
    tree_->Dir("a/b/Y");
    tree_->Dir("a/b/.hidden");
    tree_->File("a/b/file.txt", "x", 1600000000);
}

void FolderPickerTest::cleanup() {
    main_.reset();
    dialogs_.reset();
    tree_.reset();
}

const NString& FolderPickerTest::HugeFolder() {
    if (!huge_) {
        huge_ = std::make_unique<TempTree>();
        std::vector<int> order(kHuge);
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (int i : order) huge_->Dir("d" + std::to_string(10000 + i));
    }
    return huge_->Root();
}

MainWindow& FolderPickerTest::Main() {
    if (!main_) main_ = std::make_unique<MainWindow>();
    return *main_;
}

// The state a search leaves: entries in the list, rows in the grid, counters shown and
// the commands that work on the result enabled.
void FolderPickerTest::FillLastSearch(MainWindow& w) {
    w.CheckList().Add(kes::EntryMark::New, {}, KES_N("one.txt"),
                      kes::FileStamp::FromLocal(1600000000), {});
    w.CheckList().Add(kes::EntryMark::Newer, {}, KES_N("two.txt"),
                      kes::FileStamp::FromLocal(1600000000), kes::FileStamp::FromLocal(1500000000));
    w.ListModel()->Sync();
    w.Grid().AppendListedRow(w.CheckList().Shared(), 0);
    w.Grid().AppendListedRow(w.CheckList().Shared(), 1);
    Control<QLabel>(w, "STxCntNewFl")->setText(u"   1"_s);
    Control<QLabel>(w, "STxCntLarge")->setText(u"   1"_s);
    for (QWidget* c : {static_cast<QWidget*>(Control<QComboBox>(w, "CmbSelect")),
                       static_cast<QWidget*>(Control<QPushButton>(w, "BtnSelect")),
                       static_cast<QWidget*>(Control<QPushButton>(w, "BtnEnter")),
                       static_cast<QWidget*>(Control<QPushButton>(w, "BtnXlsCnv"))})
        c->setEnabled(true);
}

void FolderPickerTest::designedDialog() {
    FolderPicker d;
    for (const char* name : {"STxDrive", "STxFolder", "STxSelect"}) QVERIFY(Label(d, name));
    QVERIFY(DriveBox(d));
    QVERIFY(FolderList(d));
    QVERIFY(OkButton(d));
    QCOMPARE(d.windowTitle(), u"ドライブとフォルダーの選択"_s);
    QCOMPARE(d.size(), QSize(306, 364));
    QCOMPARE(Places(d), (QList<QRect>{QRect(4, 5, 73, 20), QRect(80, 4, 220, 22),
                                      QRect(8, 40, 89, 20), QRect(5, 62, 296, 270),
                                      QRect(225, 30, 53, 25), QRect(8, 336, 290, 21)}));
    QCOMPARE(Label(d, "STxDrive")->text(), u"ドライブ"_s);
    QCOMPARE(Label(d, "STxFolder")->text(), u"フォルダー"_s);
    QCOMPARE(OkButton(d)->text(), u"決 定"_s);
    QVERIFY(Label(d, "STxSelect")->text().isEmpty());
    QCOMPARE(d.font().pixelSize(), 16);
    QCOMPARE(Label(d, "STxDrive")->font().pixelSize(), 15);
    QCOMPARE(Label(d, "STxFolder")->font().pixelSize(), 15);
    QCOMPARE(Label(d, "STxSelect")->font().pixelSize(), 16);
    QCOMPARE(d.palette().color(QPalette::Window), QColor(166, 202, 240));
    // A title bar without any button: closing is "決 定" only.
    const Qt::WindowFlags f = d.windowFlags();
    QVERIFY(f.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(!f.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!f.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!f.testFlag(Qt::WindowMinMaxButtonsHint));
    // The drive box offers the root first.
    QVERIFY(DriveBox(d)->count() >= 1);
#ifdef _WIN32
    // The machine's drive letters, in order: the Windows drive and the spare one among them.
    QStringList items, letters;
    for (int i = 0; i < DriveBox(d)->count(); ++i) items << DriveBox(d)->itemText(i);
    for (const NString& drive : kes::ListDrives()) letters << Text(drive);
    QCOMPARE(items, letters);
    QVERIFY2(items.contains(u"C:"_s), qPrintable(items.join(u' ')));
    if (!qEnvironmentVariableIsEmpty("KESTRUNE_TEST_DRIVE"))
        QVERIFY2(items.contains(qEnvironmentVariable("KESTRUNE_TEST_DRIVE")),
                 qPrintable(items.join(u' ')));
#else
    QCOMPARE(DriveBox(d)->itemText(0), u"/"_s);
#endif
}

void FolderPickerTest::anchorsFollowTheSize() {
    FolderPicker d;
    d.show();
    d.resize(406, 414);
    QCOMPARE(Places(d), (QList<QRect>{QRect(4, 5, 73, 20), QRect(80, 4, 320, 22),
                                      QRect(8, 40, 89, 20), QRect(5, 62, 396, 320),
                                      QRect(325, 30, 53, 25), QRect(8, 386, 390, 21)}));
    d.resize(10, 10);
    QCOMPARE(d.frameGeometry().size(), QSize(248, 220));  // the minimum outer size
}

void FolderPickerTest::presetShowsThePathThenTheSubfolders() {
    FolderPicker d;
    QSignalSpy changes(FolderList(d), &kes::DirListBox::FolderChanged);
    Preset(d, tree_->Path("a/b"));
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b"));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(Label(d, "STxSelect")->text(), Text(tree_->Path("a/b")));
    QCOMPARE(DriveBox(d)->Drive(), RootDrive());
    QCOMPARE(FolderList(d)->Drive(), RootDrive());

    // "/" and every folder down to b, then b's folders sorted without regard to case;
    // the file and the hidden folder are not listed.
    QStringList want{RootText()};
    for (const auto& part : std::filesystem::path(tree_->Path("a/b")).relative_path())
        want << Text(part.native());
    const int folderRow = static_cast<int>(want.size()) - 1;
    want << u"c"_s << u"x"_s << u"Y"_s;
    QCOMPARE(Rows(&d), want);
    QCOMPARE(ModelOf(&d)->FolderRow(), folderRow);
    QCOMPARE(FolderList(d)->currentIndex().row(), folderRow);
    // Each level one step further in; the subfolders one below the open folder.
    for (int r = 0; r <= folderRow; ++r)
        QCOMPARE(ModelOf(&d)->index(r).data(kes::DirTreeModel::DepthRole).toInt(), r);
    QCOMPARE(ModelOf(&d)->index(folderRow + 1).data(kes::DirTreeModel::DepthRole).toInt(),
             folderRow + 1);
    QCOMPARE(ModelOf(&d)->PathOf(folderRow + 2), tree_->Path("a/b/x"));
    QCOMPARE(ModelOf(&d)->PathOf(folderRow - 1), tree_->Path("a"));
    QCOMPARE(ModelOf(&d)->PathOf(0), RootPath());
}

void FolderPickerTest::doubleClickEntersAFolder() {
    FolderPicker d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    Preset(d, tree_->Path("a/b"));
    QSignalSpy changes(FolderList(d), &kes::DirListBox::FolderChanged);

    DoubleClickRow(&d, RowOf(&d, u"x"_s));
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b/x"));
    QCOMPARE(Label(d, "STxSelect")->text(), Text(tree_->Path("a/b/x")));
    QCOMPARE(changes.count(), 1);
    QVERIFY(WaitListed(&d));
    QCOMPARE(Rows(&d).last(), u"x"_s);  // x has no subfolders

    // Up again by the path row of a.
    DoubleClickRow(&d, RowOf(&d, u"a"_s));
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a"));
    QCOMPARE(changes.count(), 2);
    QVERIFY(WaitListed(&d));
    QCOMPARE(Rows(&d).last(), u"b"_s);

    // The open folder itself: no change to report.
    DoubleClickRow(&d, ModelOf(&d)->FolderRow());
    QCOMPARE(changes.count(), 2);
    QVERIFY(d.isVisible());
}

void FolderPickerTest::enterOpensAFolderAndNothingElseCloses() {
    FolderPicker d;
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    Preset(d, tree_->Path("a/b"));
    FolderList(d)->setFocus();
    FolderList(d)->setCurrentIndex(ModelOf(&d)->index(RowOf(&d, u"c"_s)));
    QTest::keyClick(FolderList(d), Qt::Key_Return);
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b/c"));
    QVERIFY(d.isVisible());

    QTest::keyClick(FolderList(d), Qt::Key_Escape);
    QVERIFY(d.isVisible());
    DriveBox(d)->setFocus();
    QTest::keyClick(DriveBox(d), Qt::Key_Return);
    QVERIFY(d.isVisible());
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b/c"));

    // "決 定" closes it, by the mouse or by the keyboard.
    OkButton(d)->setFocus();
    QTest::keyClick(OkButton(d), Qt::Key_Space);
    QVERIFY(!d.isVisible());
}

#ifdef _WIN32
// The real drive letters: the spare drive the runner maps (an empty one, filled here)
// chosen in the drive box shows its root, and back to the Windows drive.
void FolderPickerTest::choosingADriveShowsItsRoot() {
    const QString spare = qEnvironmentVariable("KESTRUNE_TEST_DRIVE");
    if (spare.isEmpty()) QSKIP("no spare drive (KESTRUNE_TEST_DRIVE)");
    const NString drive = kes::QtToNative(spare);
    const NString top = drive + L"\\kestrune-picker";
    std::filesystem::remove_all(top);
    QVERIFY(std::filesystem::create_directories(top + L"\\b"));
    QVERIFY(std::filesystem::create_directories(top + L"\\A"));
    struct Cleanup {
        NString path;
        ~Cleanup() { std::filesystem::remove_all(path); }
    } cleanup{top};

    FolderPicker d;
    Preset(d, tree_->Path("a/b"));
    QCOMPARE(DriveBox(d)->Drive(), RootDrive());
    QSignalSpy changes(FolderList(d), &kes::DirListBox::FolderChanged);
    QVERIFY(DriveIndex(d, drive) < DriveBox(d)->count());
    DriveBox(d)->setCurrentIndex(DriveIndex(d, drive));
    QCOMPARE(FolderList(d)->Folder(), drive + L"\\");
    QCOMPARE(FolderList(d)->Drive(), drive);
    QCOMPARE(Label(d, "STxSelect")->text(), spare + u"\\"_s);
    QCOMPARE(changes.count(), 1);
    QVERIFY(WaitListed(&d));
    QCOMPARE(ModelOf(&d)->FolderRow(), 0);
    QCOMPARE(Rows(&d).value(0), spare + u"\\"_s);
    QVERIFY2(Rows(&d).contains(u"kestrune-picker"_s), qPrintable(Rows(&d).join(u' ')));

    // Into the folder on that drive; its subfolders sorted without regard to case.
    DoubleClickRow(&d, RowOf(&d, u"kestrune-picker"_s));
    QCOMPARE(FolderList(d)->Folder(), top);
    QVERIFY(WaitListed(&d));
    QCOMPARE(Rows(&d), (QStringList{spare + u"\\"_s, u"kestrune-picker"_s, u"A"_s, u"b"_s}));

    DriveBox(d)->setCurrentIndex(DriveIndex(d, RootDrive()));
    QCOMPARE(FolderList(d)->Folder(), RootPath());
    QCOMPARE(FolderList(d)->Drive(), RootDrive());
    QVERIFY(WaitListed(&d));
    QVERIFY(Rows(&d).contains(u"windows"_s, Qt::CaseInsensitive));
}
#else
void FolderPickerTest::choosingADriveShowsItsRoot() {
    FolderPicker d;
    SetDrives(d, {"/", tree_->Path("a")});
    Preset(d, tree_->Path("a/b"));
    // The folder lies on the "volume" a: the list starts at a's root.
    QCOMPARE(DriveBox(d)->Drive(), tree_->Path("a"));
    QCOMPARE(Rows(&d).mid(0, 2), (QStringList{Text(tree_->Path("a")), u"b"_s}));

    QSignalSpy changes(FolderList(d), &kes::DirListBox::FolderChanged);
    DriveBox(d)->setCurrentIndex(DriveIndex(d, "/"));
    QCOMPARE(FolderList(d)->Folder(), NString("/"));
    QCOMPARE(FolderList(d)->Drive(), NString("/"));
    QCOMPARE(Label(d, "STxSelect")->text(), u"/"_s);
    QCOMPARE(changes.count(), 1);
    QVERIFY(WaitListed(&d));
    QCOMPARE(ModelOf(&d)->FolderRow(), 0);
    // The root's folders: the first folder of the tree's path among them.
    const auto top = *std::next(std::filesystem::path(tree_->Root()).begin());
    QVERIFY(Rows(&d).mid(1).contains(QString::fromStdString(top.string())));

    DriveBox(d)->setCurrentIndex(DriveIndex(d, tree_->Path("a")));
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a"));
    QCOMPARE(Label(d, "STxSelect")->text(), Text(tree_->Path("a")));
    QVERIFY(WaitListed(&d));
    QCOMPARE(Rows(&d), (QStringList{Text(tree_->Path("a")), u"b"_s}));
}
#endif

void FolderPickerTest::aDriveThatCannotBeEnteredChangesNothing() {
    FolderPicker d;
#ifdef _WIN32
    // A drive letter the machine does not have.
    const auto drives = kes::ListDrives();
    NString gone;
    for (wchar_t letter = L'Q'; letter <= L'Y' && gone.empty(); ++letter)
        if (std::find(drives.begin(), drives.end(), NString{letter, L':'}) == drives.end())
            gone = NString{letter, L':'};
    QVERIFY(!gone.empty());
    SetDrives(d, {RootDrive(), gone});
#else
    const NString gone = tree_->Path("gone");
    SetDrives(d, {"/", gone});
#endif
    Preset(d, tree_->Path("a/b"));
    const QStringList rows = Rows(&d);
    QSignalSpy changes(FolderList(d), &kes::DirListBox::FolderChanged);

    DriveBox(d)->setCurrentIndex(DriveIndex(d, gone));
    QCOMPARE(dialogs_->messages.size(), 1);
    QVERIFY2(
        dialogs_->messages[0].startsWith(u"ドライブ「"_s + Text(gone) + u"」を開けません！！\n"_s),
        qPrintable(dialogs_->messages[0]));
    QCOMPARE(dialogs_->parents[0], &d);
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b"));
    QCOMPARE(DriveBox(d)->Drive(), RootDrive());
    QCOMPARE(Label(d, "STxSelect")->text(), Text(tree_->Path("a/b")));
    QCOMPARE(Rows(&d), rows);
    QCOMPARE(changes.count(), 0);
}

void FolderPickerTest::aVanishedFolderChangesNothing() {
    FolderPicker d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    Preset(d, tree_->Path("a/b"));
    const QStringList rows = Rows(&d);
    QSignalSpy changes(FolderList(d), &kes::DirListBox::FolderChanged);
    std::filesystem::remove(tree_->Path("a/b/x"));

    DoubleClickRow(&d, RowOf(&d, u"x"_s));
    QCOMPARE(dialogs_->messages.size(), 1);
    QVERIFY(dialogs_->messages[0].startsWith(u"フォルダー「"_s + Text(tree_->Path("a/b/x")) +
                                             u"」を開けません！！\n"_s));
    QVERIFY(dialogs_->messages[0].size() > dialogs_->messages[0].indexOf(u'\n') + 1);
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b"));
    QCOMPARE(Label(d, "STxSelect")->text(), Text(tree_->Path("a/b")));
    QCOMPARE(Rows(&d), rows);
    QCOMPARE(changes.count(), 0);
    QVERIFY(d.isVisible());

    // A preset on a folder that is gone fails and leaves the list where it was.
    std::string reason;
    QVERIFY(!d.Preset(tree_->Path("a/b/x"), reason));
    QVERIFY(!reason.empty());
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b"));
}

#ifndef _WIN32
void FolderPickerTest::unreadableFolder_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("innerReachable");  // a folder below it can still be entered
    QTest::newRow("no permission at all") << 0 << false;
    QTest::newRow("readable, not enterable") << 0644 << false;
    QTest::newRow("enterable, not readable") << 0311 << true;
}

// Root may enter every folder, so as root the test runs itself again as "nobody".
void FolderPickerTest::unreadableFolder() {
    QFETCH(int, mode);
    QFETCH(bool, innerReachable);
    if (::geteuid() == 0) {
        if (QTest::currentDataTag() != QByteArray("no permission at all"))
            QSKIP("the unprivileged run covers every row");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        ::chmod(QFile::encodeName(home.path()).constData(), 0777);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, home.path());
        env.insert(u"HOME"_s, home.path());
        env.insert(u"TMPDIR"_s, home.path());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                   QCoreApplication::applicationFilePath(), u"unreadableFolder"_s});
        if (!child.waitForStarted()) QSKIP("setpriv is not available");
        QVERIFY(child.waitForFinished(120000));
        const QByteArray out = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 out.constData());
        QVERIFY2(
            out.contains("PASS   : FolderPickerTest::unreadableFolder(enterable, not readable)") &&
                out.contains(" 0 failed, 0 skipped"),
            out.constData());
        return;
    }

    tree_->Dir("a/b/locked/inner");
    FolderPicker d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    Preset(d, tree_->Path("a/b"));
    const NString locked = tree_->Path("a/b/locked");
    QCOMPARE(::chmod(locked.c_str(), static_cast<mode_t>(mode)), 0);
    const QStringList rows = Rows(&d);
    QSignalSpy changes(FolderList(d), &kes::DirListBox::FolderChanged);

    DoubleClickRow(&d, RowOf(&d, u"locked"_s));
    QCOMPARE(dialogs_->messages.size(), 1);
    QVERIFY(dialogs_->messages[0].startsWith(u"フォルダー「"_s + Text(locked) +
                                             u"」を開けません！！\n"_s));
    QCOMPARE(FolderList(d)->Folder(), tree_->Path("a/b"));
    QCOMPARE(Rows(&d), rows);
    QCOMPARE(changes.count(), 0);

    std::string reason;
    QCOMPARE(d.Preset(tree_->Path("a/b/locked/inner"), reason), innerReachable);
    QCOMPARE(FolderList(d)->Folder(),
             innerReachable ? tree_->Path("a/b/locked/inner") : tree_->Path("a/b"));
}
#endif

void FolderPickerTest::aHugeFolderArrivesInBatchesAndSorted() {
    const NString& huge = HugeFolder();
    FolderPicker d;
    QSignalSpy inserted(ModelOf(&d), &QAbstractItemModel::rowsInserted);
    QSignalSpy finished(ModelOf(&d), &kes::DirTreeModel::LoadFinished);
    std::string reason;
    QVERIFY(d.Preset(huge, reason));
    // The folder is open at once; its subfolders come afterwards, from the worker.
    QCOMPARE(FolderList(d)->Folder(), huge);
    QVERIFY(WaitListed(&d));
    QCOMPARE(finished.count(), 1);
    QVERIFY2(inserted.count() >= 4, "announced in batches");

    const QStringList rows = Rows(&d);
    const int first = ModelOf(&d)->FolderRow() + 1;
    QCOMPARE(rows.size() - first, kHuge);
    for (int i = 0; i < kHuge; ++i) QCOMPARE(rows[first + i], u"d"_s + QString::number(10000 + i));
}

void FolderPickerTest::anotherFolderDropsTheListingUnderWay() {
    FolderPicker d;
    std::string reason;
    for (int round = 0; round < 10; ++round) {
        QVERIFY(d.Preset(HugeFolder(), reason));
        QCoreApplication::processEvents();
        QVERIFY(FolderList(d)->OpenFolder(tree_->Path("a/b"), reason));
        QVERIFY(WaitListed(&d));
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        QCOMPARE(Rows(&d).mid(ModelOf(&d)->FolderRow() + 1), (QStringList{u"c"_s, u"x"_s, u"Y"_s}));
    }
}

void FolderPickerTest::dialogGoneWhileListing() {
    for (int round = 0; round < 5; ++round) {
        auto d = std::make_unique<FolderPicker>();
        std::string reason;
        QVERIFY(d->Preset(HugeFolder(), reason));
        QCoreApplication::processEvents();
        d.reset();
    }
    // The workers run on detached; what they still post must not reach the dialogs
    // that are gone, while a new dialog gets the whole folder.
    FolderPicker d;
    Preset(d, HugeFolder());
    QCOMPARE(ModelOf(&d)->rowCount() - ModelOf(&d)->FolderRow() - 1, kHuge);
}

#ifndef _WIN32
namespace {

bool IsMountPoint(const NString& path) {
    struct stat here {
    }, parent{};
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// bench/slowfs over a folder: every request to the file system answers after a delay.
class SlowMount {
  public:
    SlowMount(const NString& backing, const NString& point, int delayMs) : point_(point) {
        ::mkdir(point_.c_str(), 0755);
        process_.start(
            QString::fromUtf8(KESTRUNE_SLOWFS),
            {u"--delay-ms"_s, QString::number(delayMs), Text(backing), Text(point), u"-f"_s});
    }
    ~SlowMount() {
        // Detached, so that a listing still waiting on it cannot hold the unmount up.
        ::umount2(point_.c_str(), MNT_DETACH);
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    SlowMount(const SlowMount&) = delete;
    SlowMount& operator=(const SlowMount&) = delete;
    bool Mounted() {
        return process_.waitForStarted() &&
               QTest::qWaitFor([this] { return IsMountPoint(point_); }, 10000);
    }

  private:
    NString point_;
    QProcess process_;
};

}  // namespace

// A folder on a slow disk: its listing waits on every request, the window goes on all
// the while, and the picker may go in the middle of it; what the listing still finds
// reaches nothing that is gone, and a new picker gets the whole folder.
void FolderPickerTest::dialogGoneWhileASlowDiskHoldsTheListing() {
    if (QByteArray(KESTRUNE_SLOWFS).isEmpty()) QSKIP("slowfs was not built (libfuse3-dev)");
    if (::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("/dev/fuse cannot be used here");
    constexpr int kFolders = 40;
    for (int i = 0; i < kFolders; ++i) tree_->Dir("slow/backing/s" + std::to_string(100 + i));
    SlowMount mount(tree_->Path("slow/backing"), tree_->Path("slow/point"), 300);
    QVERIFY(mount.Mounted());
    const NString slow = tree_->Path("slow/point");

    for (int round = 0; round < 3; ++round) {
        auto d = std::make_unique<FolderPicker>();
        std::string reason;
        QVERIFY2(d->Preset(slow, reason), reason.c_str());
        QVERIFY(ModelOf(d.get())->IsLoading());
        bool answered = false;
        QTimer::singleShot(0, d.get(), [&] { answered = true; });
        QVERIFY(QTest::qWaitFor([&] { return answered; }));
        QVERIFY2(ModelOf(d.get())->IsLoading(), "the listing is still held up by the disk");
        d.reset();
    }
    FolderPicker d;
    Preset(d, slow);
    QCOMPARE(ModelOf(&d)->rowCount() - ModelOf(&d)->FolderRow() - 1, kFolders);
}
#endif

void FolderPickerTest::placement_data() {
    // On the offscreen platform's 800 x 800 screen, with its 2-pixel frame.
    QTest::addColumn<QSize>("client");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("designed") << QSize(306, 364) << QPoint(231, 286);
    // (772 - 801) / 2 is -14: the half is truncated towards zero, not floored.
    QTest::newRow("odd overhang") << QSize(300, 797) << QPoint(234, 70);
    QTest::newRow("taller than the screen") << QSize(300, 900) << QPoint(234, 18);
}

// top = (screen height - 28 - outer height) div 2 + 84, left = (screen width - 28 -
// outer width) div 2, wherever the owner stands.
void FolderPickerTest::placement() {
    QFETCH(QSize, client);
    QFETCH(QPoint, place);
    QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 800));
    QWidget owner;
    owner.setGeometry(3, 5, 200, 100);
    owner.show();
    FolderPicker d(&owner);
    d.resize(client);
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(d.frameGeometry().size(), client + QSize(4, 4));
    QCOMPARE(d.frameGeometry().topLeft(), place);
}

void FolderPickerTest::activationGivesTheSelectionTheWindowColour() {
    FolderPicker d;
    QCOMPARE(Label(d, "STxSelect")->palette().color(QPalette::Window), QColor(166, 202, 240));
    d.show();
    QVERIFY(QTest::qWaitForWindowActive(&d));
    QCOMPARE(Label(d, "STxSelect")->palette().color(QPalette::Window),
             QGuiApplication::palette().color(QPalette::Base));
    QVERIFY(Label(d, "STxSelect")->autoFillBackground());
}

void FolderPickerTest::choosingASubfolder_data() {
    QTest::addColumn<bool>("source");
    QTest::newRow("source") << true;
    QTest::newRow("destination") << false;
}

void FolderPickerTest::choosingASubfolder() {
    QFETCH(bool, source);
    MainWindow& w = Main();
    w.SetFolders(tree_->Path("a"), tree_->Path("a/b"));
    const NString other = source ? w.Settings().Destination : w.Settings().Source;
    QPushButton* button =
        source ? Control<QPushButton>(w, "BtnFmDir") : Control<QPushButton>(w, "BtnToDir");
    QLineEdit* edit =
        source ? Control<QLineEdit>(w, "EdFmData") : Control<QLineEdit>(w, "EdToData");

    WhenPickerShown picker([&](FolderPicker* d) {
        QVERIFY(WaitListed(d));
        QCOMPARE(d->parent(), &w);
        QCOMPARE(w.Picker(), d);
        QCOMPARE(FolderList(*d)->Folder(), source ? tree_->Path("a") : tree_->Path("a/b"));
        const int row = RowOf(d, source ? u"b"_s : u"c"_s);
        QVERIFY(row > 0);
        DoubleClickRow(d, row);
        QTest::mouseClick(OkButton(*d), Qt::LeftButton);
    });
    button->click();
    QVERIFY(picker.ran);
    QCOMPARE(picker.caption, source ? u"コピー元ドライブ＆フォルダーの選択"_s
                                    : u"コピー先ドライブ＆フォルダーの選択"_s);
    const NString want = source ? tree_->Path("a/b") : tree_->Path("a/b/c");
    QCOMPARE(source ? w.Settings().Source : w.Settings().Destination, want);
    QCOMPARE(edit->text(), Text(want));
    QCOMPARE(source ? w.Settings().Destination : w.Settings().Source, other);
    QVERIFY(w.Picker() == nullptr);  // freed before the handler returned
    QVERIFY(w.findChildren<FolderPicker*>().isEmpty());
}

void FolderPickerTest::choosingTheRoot() {
    MainWindow& w = Main();
    w.SetFolders(tree_->Path("a/b"), w.Settings().Destination);
    WhenPickerShown picker([&](FolderPicker* d) {
        QVERIFY(WaitListed(d));
        DoubleClickRow(d, 0);
        QCOMPARE(FolderList(*d)->Folder(), RootPath());
        QTest::mouseClick(OkButton(*d), Qt::LeftButton);
    });
    Control<QPushButton>(w, "BtnFmDir")->click();
    QVERIFY(picker.ran);
    // A drive root is taken without its separator ("C:"); the POSIX root is "/".
    QCOMPARE(w.Settings().Source, RootDrive());
    QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), Text(RootDrive()));
}

// A folder name that is not plain text is shown, entered and stored: a Japanese name
// on Windows as it is; elsewhere one that is not valid UTF-8, shown with a replacement
// character but entered and stored with its exact bytes.
void FolderPickerTest::aNameThatIsNotText() {
#ifdef _WIN32
    const NString name = L"写真　２０２６";
    const QString shown = u"写真　２０２６"_s;
#else
    const NString name = "bad\xff\xfename";
    const QString shown = u"bad\uFFFD\uFFFDname"_s;
#endif
    MainWindow& w = Main();
    const NString odd = tree_->Path("a") + kes::kSep + name;
    QVERIFY(std::filesystem::create_directory(odd));
    w.SetFolders(w.Settings().Source, tree_->Path("a"));
    WhenPickerShown picker([&](FolderPicker* d) {
        QVERIFY(WaitListed(d));
        const int row = RowOf(d, shown);
        QVERIFY(row > 0);
        DoubleClickRow(d, row);
        QCOMPARE(FolderList(*d)->Folder(), odd);
        QTest::mouseClick(OkButton(*d), Qt::LeftButton);
    });
    Control<QPushButton>(w, "BtnToDir")->click();
    QVERIFY(picker.ran);
    QCOMPARE(w.Settings().Destination, odd);
#ifdef _WIN32
    QCOMPARE(Control<QLineEdit>(w, "EdToData")->text(), Text(odd));
#else
    QVERIFY(Control<QLineEdit>(w, "EdToData")->text().endsWith(u"/"_s + shown));
#endif
}

void FolderPickerTest::pressingDecideAtOnce() {
    MainWindow& w = Main();
    w.SetFolders(tree_->Path("a/b"), tree_->Path("a"));
    Control<QLineEdit>(w, "EdFmData")->setText(u"typed"_s);
    FillLastSearch(w);
    Control<QPushButton>(w, "BtnSearch")->setEnabled(false);
    Control<QPushButton>(w, "BtnChange")->setEnabled(false);
    const int gridRows = w.Grid().RowCount();
    const std::string cell = w.Grid().Cells(1, 2);

    WhenPickerShown picker([&](FolderPicker* d) {
        // Nothing has changed while the dialog is open.
        QCOMPARE(w.CheckList().Count(), std::size_t{2});
        QCOMPARE(w.Settings().Source, tree_->Path("a/b"));
        OkButton(*d)->click();
    });
    Control<QPushButton>(w, "BtnFmDir")->click();
    QVERIFY(picker.ran);
    QCOMPARE(w.Settings().Source, tree_->Path("a/b"));
    QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), Text(tree_->Path("a/b")));
    QCOMPARE(w.CheckList().Count(), std::size_t{0});
    QCOMPARE(w.ListModel()->rowCount(), 0);
    QVERIFY(Control<QPushButton>(w, "BtnSearch")->isEnabled());
    QVERIFY(Control<QPushButton>(w, "BtnChange")->isEnabled());
    QVERIFY(!Control<QComboBox>(w, "CmbSelect")->isEnabled());
    QVERIFY(!Control<QPushButton>(w, "BtnSelect")->isEnabled());
    QVERIFY(!Control<QPushButton>(w, "BtnEnter")->isEnabled());
    // The last search stays exportable.
    QVERIFY(Control<QPushButton>(w, "BtnXlsCnv")->isEnabled());
    QCOMPARE(w.Grid().RowCount(), gridRows);
    QCOMPARE(w.Grid().Cells(1, 2), cell);
    QCOMPARE(Control<QLabel>(w, "STxCntNewFl")->text(), u"   1"_s);
    QCOMPARE(Control<QLabel>(w, "STxCntLarge")->text(), u"   1"_s);
    QVERIFY(dialogs_->messages.isEmpty());
}

void FolderPickerTest::aBlankOtherFolderKeepsTheCommands() {
    MainWindow& w = Main();
    w.SetFolders(tree_->Path("a"), KES_N(" \t "));
    FillLastSearch(w);
    Control<QPushButton>(w, "BtnSearch")->setEnabled(false);
    WhenPickerShown picker([](FolderPicker* d) { OkButton(*d)->click(); });
    Control<QPushButton>(w, "BtnFmDir")->click();
    QVERIFY(picker.ran);
    QVERIFY(!Control<QPushButton>(w, "BtnSearch")->isEnabled());
    QVERIFY(Control<QPushButton>(w, "BtnSelect")->isEnabled());
    QCOMPARE(w.CheckList().Count(), std::size_t{0});
}

// The stored folder was deleted since: the user is told, and the dialog opens on the
// nearest folder above it that is still there, so that a folder can still be chosen.
void FolderPickerTest::aStoredFolderThatVanished() {
    MainWindow& w = Main();
    tree_->Dir("a/b/gone/deeper");
    w.SetFolders(tree_->Path("a/b/gone/deeper"), w.Settings().Destination);
    Control<QLineEdit>(w, "EdFmData")->setText(Text(w.Settings().Source));
    std::filesystem::remove_all(tree_->Path("a/b/gone"));
    FillLastSearch(w);

    WhenPickerShown picker([&](FolderPicker* d) {
        QCOMPARE(dialogs_->messages.size(), 1);
        QCOMPARE(dialogs_->parents[0], &w);
        QCOMPARE(FolderList(*d)->Folder(), tree_->Path("a/b"));
        QCOMPARE(w.Settings().Source, tree_->Path("a/b/gone/deeper"));
        QCOMPARE(w.CheckList().Count(), std::size_t{2});
        OkButton(*d)->click();
    });
    Control<QPushButton>(w, "BtnFmDir")->click();
    QVERIFY(picker.ran);
    QVERIFY(dialogs_->messages[0].startsWith(
        u"フォルダー「"_s + Text(tree_->Path("a/b/gone/deeper")) + u"」を開けません！！\n"_s));
    QCOMPARE(w.Settings().Source, tree_->Path("a/b"));
    QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), Text(tree_->Path("a/b")));
    QCOMPARE(w.CheckList().Count(), std::size_t{0});
}

QTEST_MAIN(FolderPickerTest)
#include "FolderPickerTest.moc"
