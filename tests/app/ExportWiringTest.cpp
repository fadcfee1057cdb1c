// The Excel button in the real main window: the grid of a search goes to a new file
// in the user's cache that the default application is asked to open, without the
// window waiting for it; any failure is the one message, naming a file that stays.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <vector>

#include "AppTest.h"
#ifndef _WIN32
#include "EnvVars.h"
#endif
#include "FolderText.h"
#include "ShellOpen.h"

#ifdef _WIN32
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#endif

using namespace Qt::Literals::StringLiterals;
using namespace kes::test;
using kes::MainWindow;

namespace {

const QString kFail = u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s;

#ifndef _WIN32
// A window searched over two trees, with its cache and temporary folders and a PATH
// of its own.
struct Scene : WindowGround {
    EnvVars tmp;
    EnvVars cache;
    EnvVars path;
    MainWindow w;

    Scene()
        : WindowGround{"src", "dst", "tmp", "bin"},
          tmp("TMPDIR", tree.Path("tmp")),
          cache("XDG_CACHE_HOME", tree.Path("cache")),
          path("PATH", tree.Path("bin")) {
        tree.File("src/new.txt", "n", kNew);
        tree.File("src/sub/newer.txt", "s", kNew);
        tree.File("dst/sub/newer.txt", "d", kOld);
        w.SetFolders(tree.Path("src"), tree.Path("dst"));
        QVERIFY(Searched(w));
    }

    // An xdg-open with this body (a real script, run as xdg-open is).
    void Opener(const std::string& body) {
        tree.File("bin/xdg-open",
                  "#!/bin/sh\nPATH=/usr/bin:/bin\nd=$(dirname \"$0\")\n" + body + "\n", kNew);
        ::chmod(tree.Path("bin/xdg-open").c_str(), 0755);
    }

    // An xdg-open that writes down its arguments and succeeds.
    void RecordingOpener() { Opener("printf '%s\\n' \"$#\" \"$1\" > \"$d/../args\""); }

    // An xdg-open that says it started, waits until the test lets it go, then ends
    // with the status given.
    void WaitingOpener(int status) {
        Opener(
            ": > \"$d/started\"; while [ ! -e \"$d/go\" ] && [ -d \"$d\" ]; do sleep 0.02; done; "
            "exit " +
            std::to_string(status));
    }

    static std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> out;
        if (!std::filesystem::exists(folder)) return out;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            out.push_back(e.path().string());
        return out;
    }
    std::vector<std::string> TempFiles() const { return FilesIn(tree.Path("tmp")); }
    std::vector<std::string> Exports() const { return FilesIn(tree.Path("cache/Kestrune")); }
};

#endif

#ifdef _WIN32
// A window searched over two trees with Japanese names; exports go to the local
// application data folder.
struct Scene : WindowGround {
    MainWindow w;

    Scene() {
        tree.File("元/new.txt", "n", kNew);
        tree.File("元/サブ/newer.txt", "s", kNew);
        tree.File("先/サブ/newer.txt", "d", kOld);
        w.SetFolders(tree.Path("元"), tree.Path("先"));
        QVERIFY(Searched(w));
    }

    static QSet<QString> FilesIn(const kes::NString& folder) {
        QSet<QString> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            out.insert(kes::NativeToQt(e.path().native()));
        return out;
    }
    QSet<QString> Exports() const { return FilesIn(kes::ExportFolder()); }
    QSet<QString> TempFiles() const { return FilesIn(kes::TempFolder()); }
    static QByteArray Head(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.read(2) : QByteArray();
    }
};

// Whether the machine has a program registered for .xlsx.
bool XlsxHasAProgram() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L".xlsx", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// .xlsx registered to a command that writes down the file it is given, as an installer
// registers a spreadsheet program (for the machine: Wine reads no classes of the
// user's own); removed again afterwards. Nothing is registered where .xlsx already
// has a program.
class RecordingProgram {
  public:
    explicit RecordingProgram(const kes::NString& record) {
        if (XlsxHasAProgram()) return;
        const std::wstring command =
            L"\"C:\\windows\\system32\\cmd.exe\" /c echo %1> \"" + record + L"\"";
        registered_ =
            Set(L"Software\\Classes\\.xlsx", L"KestruneTest.Recorder") &&
            Set(L"Software\\Classes\\KestruneTest.Recorder\\shell\\open\\command", command);
    }
    ~RecordingProgram() {
        if (!registered_) return;
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\KestruneTest.Recorder");
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.xlsx");
    }
    RecordingProgram(const RecordingProgram&) = delete;
    RecordingProgram& operator=(const RecordingProgram&) = delete;
    bool Registered() const { return registered_; }

  private:
    static bool Set(const wchar_t* key, const std::wstring& value) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, nullptr, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
               ERROR_SUCCESS;
    }
    bool registered_ = false;
};
#endif

}  // namespace

class ExcelWiringTest : public QObject {
    Q_OBJECT
  private slots:
#ifdef _WIN32
    // With a program for .xlsx registered for the user (a real command the shell
    // starts), the click hands it the new file and shows nothing.
    void theButtonWritesARealXlsxAndTheShellHandsItToItsProgram() {
        Scene s;
        if (XlsxHasAProgram()) QSKIP("this machine has a program for .xlsx");
        RecordingProgram program(s.tree.Path("args.txt"));
        if (!program.Registered())
            QSKIP("no program can be registered here (not an administrator)");
        const QSet<QString> before = s.Exports();
        const QSet<QString> tempBefore = s.TempFiles();

        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);

        const QSet<QString> made = s.Exports() - before;
        QCOMPARE(made.size(), 1);
        const QString file = *made.begin();
        QVERIFY2(kes::IsExportFileName(kes::QtToNative(file.section(u'\\', -1))), qPrintable(file));
        QCOMPARE(s.Head(file), QByteArray("PK"));  // a zip container, as every .xlsx
        // Nothing of ours left in the shared temporary folder (tests running beside this
        // one may take theirs away meanwhile).
        QCOMPARE(s.TempFiles() - tempBefore, QSet<QString>());
        QTRY_VERIFY_WITH_TIMEOUT(s.tree.Exists("args.txt"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromLocal8Bit(s.tree.Read("args.txt")).trimmed(), file,
                                  5000);
        QTRY_VERIFY(!ExportOpenTimer(s.w)->isActive());
        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
    }

    // No program for .xlsx (a fresh Wine prefix has none): the shell refuses, the file
    // stays and the one message names it. The runner reads the file back.
    void noProgramForXlsxKeepsTheFileAndNamesItInTheOneMessage() {
        if (XlsxHasAProgram()) QSKIP("this machine has a program for .xlsx");
        Scene s;
        const QSet<QString> before = s.Exports();
        const auto cells = GridCells(s.w);

        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);

        const QSet<QString> made = s.Exports() - before;
        QCOMPARE(made.size(), 1);
        const QString file = *made.begin();
        QTRY_COMPARE_WITH_TIMEOUT(s.dialogs.messages, QStringList{kFail + u"\n"_s + file}, 20000);
        QCOMPARE(s.dialogs.parents.value(0), static_cast<QWidget*>(&s.w));
        QTRY_VERIFY(!ExportOpenTimer(s.w)->isActive());
        QCOMPARE(s.dialogs.messages.size(), 1);
        QVERIFY(QFileInfo(file).size() > 0);
        QVERIFY(GridCells(s.w) == cells);

        // The file and the grid it was made from, for the runner to compare with what a
        // reader finds in the file.
        const QString out = qEnvironmentVariable("KESTRUNE_TEST_XLSX_OUT");
        if (!out.isEmpty()) {
            QJsonArray rows;
            for (int r = 0; r < s.w.Grid().RowCount(); ++r) {
                QJsonArray row;
                for (int c = 1; c < s.w.Grid().ColCount(); ++c)
                    row.append(QString::fromStdString(s.w.Grid().Cells(c, r)));
                rows.append(row);
            }
            QFile f(out);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QJsonDocument(QJsonObject{{u"path"_s, file}, { u"rows"_s, rows }}).toJson());
        }
    }
#else
    void theButtonWritesANewFileInTheCacheAndHandsItToTheDefaultApplication() {
        Scene s;
        QCOMPARE(s.w.Grid().RowCount(), 4);
        QVERIFY(Control<QPushButton>(s.w, "BtnXlsCnv")->isEnabled());
        s.RecordingOpener();
        const auto before = GridCells(s.w);

        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);

        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(1));
        const std::filesystem::path file(files[0]);
        QVERIFY2(kes::IsExportFileName(file.filename().native()), file.c_str());
        struct stat st {};
        QCOMPARE(::stat(file.c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(s.tree.Path("cache/Kestrune").c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(s.tree.Read("cache/Kestrune/" + file.filename().string()).substr(0, 2),
                 std::string("PK"));     // a zip container, as every .xlsx
        QVERIFY(s.TempFiles().empty());  // nothing left in the shared temporary folder

        // The opener runs on its own; the window hears from it when it ends.
        QTRY_VERIFY(s.tree.Exists("args"));
        QCOMPARE(s.tree.Read("args"), "1\n" + files[0] + "\n");
        QTRY_VERIFY(ExportOpenTimer(s.w) && !ExportOpenTimer(s.w)->isActive());
        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
        QVERIFY(GridCells(s.w) == before);
    }

    void noApplicationToOpenItKeepsTheFileAndNamesItInTheOneMessage() {
        Scene s;  // PATH holds no xdg-open
        const auto before = GridCells(s.w);

        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);

        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(1));
        QCOMPARE(s.dialogs.messages,
                 QStringList{kFail + u"\n"_s + QString::fromStdString(files[0])});
        QCOMPARE(s.dialogs.parents.value(0), static_cast<QWidget*>(&s.w));
        QVERIFY(std::filesystem::file_size(files[0]) > 0);
        QVERIFY(GridCells(s.w) == before);
    }

    void anOpenerThatFindsNoApplicationKeepsTheFileAndNamesIt() {
        Scene s;
        s.Opener("exit 3");  // xdg-open: no method available

        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);

        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(1));
        QTRY_COMPARE(s.dialogs.messages,
                     QStringList{kFail + u"\n"_s + QString::fromStdString(files[0])});
        QTRY_VERIFY(!ExportOpenTimer(s.w)->isActive());
        QCOMPARE(s.dialogs.messages.size(), 1);
        QCOMPARE(s.Exports(), files);
    }

    void aFirstEntryWiderThanAnyColumnIsWrittenAndOpened() {
        Scene s;
        s.RecordingOpener();
        s.w.Grid().SetCell(1, 1, std::string(300, 'x'));

        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);

        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(1));
        QTRY_VERIFY(s.tree.Exists("args"));
        QCOMPARE(s.tree.Read("args"), "1\n" + files[0] + "\n");
        QTRY_VERIFY(!ExportOpenTimer(s.w)->isActive());
        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
    }

    // The click returns while the opener still runs (it cannot end before the test lets
    // it), the window goes on handling events, and the late failure comes when it comes.
    void theWindowGoesOnWhileTheOpenerRunsAndHearsItsLateFailure() {
        Scene s;
        s.WaitingOpener(4);

        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);

        QVERIFY(!s.tree.Exists("bin/go"));
        QTRY_VERIFY(s.tree.Exists("bin/started"));
        QVERIFY(ExportOpenTimer(s.w)->isActive());
        QVERIFY(s.dialogs.messages.isEmpty());
        // The window still answers: a second export while the first opener waits.
        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);
        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(2));
        QVERIFY(s.dialogs.messages.isEmpty());

        s.tree.File("bin/go", "", kNew);
        QTRY_COMPARE(s.dialogs.messages.size(), 2);
        QStringList expected;
        for (const auto& f : files) expected << kFail + u"\n"_s + QString::fromStdString(f);
        expected.sort();
        QStringList shown = s.dialogs.messages;
        shown.sort();
        QCOMPARE(shown, expected);
        QTRY_VERIFY(!ExportOpenTimer(s.w)->isActive());
        QCOMPARE(s.Exports(), files);
    }

    void anOpenerThatTakesItsTimeAndSucceedsShowsNothing() {
        Scene s;
        s.WaitingOpener(0);
        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);
        QTRY_VERIFY(s.tree.Exists("bin/started"));
        QVERIFY(ExportOpenTimer(s.w)->isActive());
        s.tree.File("bin/go", "", kNew);
        QTRY_VERIFY(!ExportOpenTimer(s.w)->isActive());
        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
    }

    // While a search or a run holds the window, a late failure waits for its end.
    void aLateFailureWaitsUntilNoCommandHoldsTheWindow() {
        Scene s;
        s.Opener(
            ": > \"$d/started\"; while [ ! -e \"$d/go\" ] && [ -d \"$d\" ]; do sleep 0.02; "
            "done; : > \"$d/done\"; exit 4");
        QTest::mouseClick(Control<QPushButton>(s.w, "BtnXlsCnv"), Qt::LeftButton);
        QTRY_VERIFY(s.tree.Exists("bin/started"));
        s.w.LockCommands(true);
        s.tree.File("bin/go", "", kNew);
        QTRY_VERIFY(s.tree.Exists("bin/done"));
        // Several polls' worth of events while held: a message here would be the fault.
        QTest::qWait(3 * ExportOpenTimer(s.w)->interval());
        QVERIFY(s.dialogs.messages.isEmpty());
        QVERIFY(ExportOpenTimer(s.w)->isActive());
        s.w.LockCommands(false);
        QTRY_COMPARE(s.dialogs.messages.size(), 1);
        QVERIFY(s.dialogs.messages[0].startsWith(kFail + u"\n"_s));
    }
#endif
};

QTEST_MAIN(ExcelWiringTest)
#include "ExportWiringTest.moc"
