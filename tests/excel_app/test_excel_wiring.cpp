// The Excel button in the real main window: the grid of a search goes to a new file
// that the default application is asked to open; any failure is the one message.
#include <sys/stat.h>

#include <QPushButton>
#include <QtTest>
#include <filesystem>
#include <vector>

#include "AppTest.h"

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

// A window searched over two trees, with its temporary folder and a PATH of its own.
struct Scene {
    ConfigFolder config;
    FakeDialogs dialogs;
    TempTree tree;
    EnvVar tmp;
    EnvVar path;
    TfmKestrune w;

    Scene() : tmp("TMPDIR", tree.Path("tmp")), path("PATH", tree.Path("bin")) {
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

    // An xdg-open that writes down its arguments and succeeds.
    void RecordingOpener() {
        tree.File("bin/xdg-open",
                  "#!/bin/sh\nPATH=/usr/bin:/bin\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname "
                  "\"$0\")/../args\"\n",
                  kNew);
        ::chmod(tree.Path("bin/xdg-open").c_str(), 0755);
    }

    std::vector<std::string> TempFiles() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(tree.Path("tmp")))
            out.push_back(e.path().string());
        return out;
    }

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
    void theButtonWritesANewFileAndHandsItToTheDefaultApplication() {
        Scene s;
        QCOMPARE(s.w.StGCopyFile.RowCount(), 4);
        QVERIFY(s.w.BtnXlsCnv->isEnabled());
        s.RecordingOpener();
        const auto before = s.GridCells();

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

        QVERIFY2(s.dialogs.messages.isEmpty(), qPrintable(s.dialogs.messages.join(u"; "_s)));
        const auto files = s.TempFiles();
        QCOMPARE(files.size(), size_t(1));
        QVERIFY(std::filesystem::path(files[0]).extension() == ".xlsx");
        QCOMPARE(s.tree.Read("args"), "1\n" + files[0] + "\n");
        QCOMPARE(
            s.tree.Read("tmp/" + std::filesystem::path(files[0]).filename().string()).substr(0, 2),
            std::string("PK"));  // a zip container, as every .xlsx
        QVERIFY(s.GridCells() == before);
    }

    void noApplicationToOpenItShowsTheOneMessageAndLeavesTheGrid() {
        Scene s;  // PATH holds no xdg-open
        const auto before = s.GridCells();

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

        QCOMPARE(s.dialogs.messages, QStringList{u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s});
        QCOMPARE(s.dialogs.parents.value(0), static_cast<QWidget*>(&s.w));
        QVERIFY(s.TempFiles().empty());
        QVERIFY(s.GridCells() == before);
    }

    void aFirstEntryWiderThanAnyColumnShowsTheMessage() {
        Scene s;
        s.RecordingOpener();
        s.w.StGCopyFile.SetCell(1, 1, std::string(300, 'x'));

        QTest::mouseClick(s.w.BtnXlsCnv, Qt::LeftButton);

        QCOMPARE(s.dialogs.messages, QStringList{u"Ｅｘｃｅｌ変換処理に失敗しました！！"_s});
        QVERIFY(s.TempFiles().empty());
        QVERIFY(!s.tree.Exists("args"));
    }
};

QTEST_MAIN(ExcelWiringTest)
#include "test_excel_wiring.moc"
