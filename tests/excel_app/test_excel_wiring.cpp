// The Excel button in the real main window: the grid of a search goes to a new file
// in the user's cache that the default application is asked to open, without the
// window waiting for it; any failure is the one message, naming a file that stays.
#include <sys/stat.h>

#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <vector>

#include "AppTest.h"
#include "ShellOpen.h"

using namespace Qt::Literals::StringLiterals;
using kes::test::ConfigFolder;
using kes::test::FakeDialogs;
using kes::test::TempTree;

namespace {

constexpr std::int64_t kOld = 1'600'000'000;
constexpr std::int64_t kNew = 1'700'000'000;

// Sets an environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, const std::string& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvVar() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

const QString kFail = u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s;

// A window searched over two trees, with its cache and temporary folders and a PATH
// of its own.
struct Scene {
    ConfigFolder config;
    FakeDialogs dialogs;
    TempTree tree;
    EnvVar tmp;
    EnvVar cache;
    EnvVar path;
    TfmKestrune w;

    Scene()
        : tmp("TMPDIR", tree.Path("tmp")),
          cache("XDG_CACHE_HOME", tree.Path("cache")),
          path("PATH", tree.Path("bin")) {
        tree.Dir("src");
        tree.Dir("dst");
        tree.Dir("tmp");
        tree.Dir("bin");
        tree.File("src/new.txt", "n", kNew);
        tree.File("src/sub/newer.txt", "s", kNew);
        tree.File("dst/sub/newer.txt", "d", kOld);
        CopyFileDt.FmPath = tree.Path("src");
        CopyFileDt.ToPath = tree.Path("dst");
        w.BtnSearchClick();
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

    QTimer* OpenTimer() const { return w.findChild<QTimer*>(u"XlsOpenTimer"_s); }

    std::vector<std::string> GridCells() const {
        std::vector<std::string> out;
        for (int r = 0; r < w.StGCopyFile.RowCount(); ++r)
            for (int c = 0; c < w.StGCopyFile.ColCount(); ++c)
                out.push_back(w.StGCopyFile.Cells(c, r));
        return out;
    }
};

}  // namespace

class ExcelWiringTest : public QObject {
    Q_OBJECT
  private slots:
    void theButtonWritesANewFileInTheCacheAndHandsItToTheDefaultApplication() {
        Scene s;
        QCOMPARE(s.w.StGCopyFile.RowCount(), 4);
        QVERIFY(s.w.BtnXlsCnv->isEnabled());
        s.RecordingOpener();
        const auto before = s.GridCells();

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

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
        QTRY_VERIFY(s.OpenTimer() && !s.OpenTimer()->isActive());
        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
        QVERIFY(s.GridCells() == before);
    }

    void noApplicationToOpenItKeepsTheFileAndNamesItInTheOneMessage() {
        Scene s;  // PATH holds no xdg-open
        const auto before = s.GridCells();

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(1));
        QCOMPARE(s.dialogs.messages,
                 QStringList{kFail + u"\n"_s + QString::fromStdString(files[0])});
        QCOMPARE(s.dialogs.parents.value(0), static_cast<QWidget*>(&s.w));
        QVERIFY(std::filesystem::file_size(files[0]) > 0);
        QVERIFY(s.GridCells() == before);
    }

    void anOpenerThatFindsNoApplicationKeepsTheFileAndNamesIt() {
        Scene s;
        s.Opener("exit 3");  // xdg-open: no method available

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(1));
        QTRY_COMPARE(s.dialogs.messages,
                     QStringList{kFail + u"\n"_s + QString::fromStdString(files[0])});
        QTRY_VERIFY(!s.OpenTimer()->isActive());
        QCOMPARE(s.dialogs.messages.size(), 1);
        QCOMPARE(s.Exports(), files);
    }

    void aFirstEntryWiderThanAnyColumnIsWrittenAndOpened() {
        Scene s;
        s.RecordingOpener();
        s.w.StGCopyFile.SetCell(1, 1, std::string(300, 'x'));

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

        const auto files = s.Exports();
        QCOMPARE(files.size(), size_t(1));
        QTRY_VERIFY(s.tree.Exists("args"));
        QCOMPARE(s.tree.Read("args"), "1\n" + files[0] + "\n");
        QTRY_VERIFY(!s.OpenTimer()->isActive());
        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
    }

    // The click returns while the opener still runs (it cannot end before the test lets
    // it), the window goes on handling events, and the late failure comes when it comes.
    void theWindowGoesOnWhileTheOpenerRunsAndHearsItsLateFailure() {
        Scene s;
        s.WaitingOpener(4);

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

        QVERIFY(!s.tree.Exists("bin/go"));
        QTRY_VERIFY(s.tree.Exists("bin/started"));
        QVERIFY(s.OpenTimer()->isActive());
        QVERIFY(s.dialogs.messages.isEmpty());
        // The window still answers: a second export while the first opener waits.
        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);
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
        QTRY_VERIFY(!s.OpenTimer()->isActive());
        QCOMPARE(s.Exports(), files);
    }

    void anOpenerThatTakesItsTimeAndSucceedsShowsNothing() {
        Scene s;
        s.WaitingOpener(0);
        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);
        QTRY_VERIFY(s.tree.Exists("bin/started"));
        QVERIFY(s.OpenTimer()->isActive());
        s.tree.File("bin/go", "", kNew);
        QTRY_VERIFY(!s.OpenTimer()->isActive());
        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
    }

    // While a search or a run holds the window, a late failure waits for its end.
    void aLateFailureWaitsUntilNoCommandHoldsTheWindow() {
        Scene s;
        s.Opener(
            ": > \"$d/started\"; while [ ! -e \"$d/go\" ] && [ -d \"$d\" ]; do sleep 0.02; "
            "done; : > \"$d/done\"; exit 4");
        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);
        QTRY_VERIFY(s.tree.Exists("bin/started"));
        s.w.LockCommands(true);
        s.tree.File("bin/go", "", kNew);
        QTRY_VERIFY(s.tree.Exists("bin/done"));
        // Several polls' worth of events while held: a message here would be the fault.
        QTest::qWait(3 * s.OpenTimer()->interval());
        QVERIFY(s.dialogs.messages.isEmpty());
        QVERIFY(s.OpenTimer()->isActive());
        s.w.LockCommands(false);
        QTRY_COMPARE(s.dialogs.messages.size(), 1);
        QVERIFY(s.dialogs.messages[0].startsWith(kFail + u"\n"_s));
    }
};

QTEST_MAIN(ExcelWiringTest)
#include "test_excel_wiring.moc"
