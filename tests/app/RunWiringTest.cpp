// Select and Execute in the real main window: the ticks the view shows, the run's
// boxes, the progress window, the commands locked while the run goes on its worker
// thread, the count shown as it grows, and End during it.
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <future>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <csignal>
#endif

#include "AppTest.h"
#include "CheckListModel.h"
#include "CopyRun.h"
#include "FolderText.h"
#include "Pump.h"
#include "RunLog.h"

using namespace Qt::Literals::StringLiterals;
using namespace kes::test;
using kes::MainWindow;

namespace {

// Source and destination trees and a window searched over them.
struct Scene : WindowGround {
    MainWindow w;

    Scene() : WindowGround{"src", "dst"} {}
    void Search() {
        w.SetFolders(tree.Path("src"), tree.Path("dst"));
        QVERIFY(Searched(w));
    }
    Qt::CheckState Tick(int row) const {
        auto* model = w.ListModel();
        return model->data(model->index(row), Qt::CheckStateRole).value<Qt::CheckState>();
    }
    QString Text(int row) const {
        return w.ListModel()->data(w.ListModel()->index(row)).toString();
    }
    void SelectAll() {
        Control<QComboBox>(w, "CmbSelect")->setCurrentIndex(0);
        QTest::mouseClick(Control<QPushButton>(w, "BtnSelect"), Qt::LeftButton);
    }
    // Makes the run wait at its first check of the given kind, as on a disk that does
    // not answer, until `onWindow` has run on the window's thread.
    void HoldRunAt(kes::RunCheck at, std::function<void()> onWindow) {
        w.SetRunCheckHook([this, at, onWindow = std::move(onWindow)](kes::RunCheck where) {
            if (where != at || held.exchange(true)) return;
            std::promise<void> done;
            QMetaObject::invokeMethod(
                &w,
                [&] {
                    onWindow();
                    done.set_value();
                },
                Qt::QueuedConnection);
            done.get_future().wait();
        });
    }
    // Searches, ticks everything and executes, with End pressed on the window while the
    // run waits at its first check of the given kind.
    void ExecuteAllAndEnd(kes::RunCheck at) {
        Search();
        SelectAll();
        HoldRunAt(at, [this] {
            whileHeld = CommandsOf(w);
            runWhenEnded = w.RunGoesOn();
            QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
            openAfterEnd = w.isVisible();
            progressAfterEnd = ShownProgressWindows();
        });
        QVERIFY(ExecuteAndWait(w));
    }

    std::atomic<bool> held{false};
    Commands whileHeld{};
    bool runWhenEnded = false, openAfterEnd = false;
    int progressAfterEnd = -1;
};

#ifdef _WIN32
DWORD CALLBACK CountProgress(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                             DWORD, HANDLE, HANDLE, LPVOID calls) {
    ++*static_cast<int*>(calls);
    return PROGRESS_CONTINUE;
}
#endif

// Whether a copy can be cut into slices here, so that End can come inside a file. On
// Windows the slices are CopyFileExW's progress calls, which Wine 8 never makes.
bool SlicesCanBeSeen(TempTree& t) {
#ifdef _WIN32
    t.File("probe", std::string(std::size_t{4} << 20, 'p'), kOld);
    int calls = 0;
    CopyFileExW(t.Path("probe").c_str(), t.Path("probe.copy").c_str(), CountProgress, &calls,
                nullptr, 0);
    std::filesystem::remove(std::filesystem::path(t.Path("probe")));
    std::filesystem::remove(std::filesystem::path(t.Path("probe.copy")));
    return calls > 0;
#else
    (void)t;
    return true;
#endif
}

#ifndef _WIN32
bool IsMountPoint(const kes::NString& path) {
    struct stat here {
    }, parent{};
    return ::stat(path.c_str(), &here) == 0 && ::stat((path + "/..").c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// Whether a thread of this program waits for an answer of a FUSE file system.
bool AThreadWaitsOnFuse() {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string wchan = ReadFileAt(task.path() / "wchan");
        if (wchan.find("fuse") != std::string::npos ||
            wchan.find("request_wait_answer") != std::string::npos)
            return true;
    }
    return false;
}

// bench/slowfs over a folder; Stall stops its process, so every request to the folder
// waits until Answer (or the end of the mount) lets it go on.
class SlowDisk {
  public:
    SlowDisk(const kes::NString& backing, const kes::NString& point) : point_(point) {
        ::mkdir(point_.c_str(), 0755);
        process_.start(
            QString::fromUtf8(KESTRUNE_SLOWFS),
            {u"--delay-ms"_s, u"1"_s, kes::NativeToQt(backing), kes::NativeToQt(point), u"-f"_s});
    }
    ~SlowDisk() {
        Answer();
        ::umount2(point_.c_str(), MNT_DETACH);
        process_.terminate();
        if (!process_.waitForFinished(10000)) process_.kill();
    }
    SlowDisk(const SlowDisk&) = delete;
    SlowDisk& operator=(const SlowDisk&) = delete;
    bool Mounted() {
        return process_.waitForStarted() &&
               QTest::qWaitFor([this] { return IsMountPoint(point_); }, 10000);
    }
    bool Stall() {
        return stalled_ = ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP) == 0;
    }
    void Answer() {
        if (stalled_) ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
        stalled_ = false;
    }

  private:
    kes::NString point_;
    QProcess process_;
    bool stalled_ = false;
};
#endif

}  // namespace

class RunWiringTest : public QObject {
    Q_OBJECT
  private slots:
    void selectTicksWhatThePresetCoversAndTheViewShowsIt() {
        Scene s;
        s.tree.File("src/new", "n", kNew);
        s.tree.File("src/newer", "s", kNew);
        s.tree.File("dst/newer", "d", kOld);
        s.Search();
        QCOMPARE(s.w.ListModel()->rowCount(), 2);
        QVERIFY(Control<QPushButton>(s.w, "BtnSelect")->isEnabled());
        for (int preset : {1, 2, 0}) {
            Control<QComboBox>(s.w, "CmbSelect")->setCurrentIndex(preset);
            QTest::mouseClick(Control<QPushButton>(s.w, "BtnSelect"), Qt::LeftButton);
            for (int row = 0; row < 2; ++row) {
                const bool isNew = s.Text(row).startsWith(u"◎"_s);
                const bool want = preset == 0 || (preset == 1) == isNew;
                QCOMPARE(s.Tick(row), want ? Qt::Checked : Qt::Unchecked);
            }
        }
        // A text of the user's own names no item: Select unticks everything.
        Control<QComboBox>(s.w, "CmbSelect")->setEditText(u"何か"_s);
        QTest::mouseClick(Control<QPushButton>(s.w, "BtnSelect"), Qt::LeftButton);
        QCOMPARE(s.Tick(0), Qt::Unchecked);
        QCOMPARE(s.Tick(1), Qt::Unchecked);
    }

    void executeCopiesCountsAndRunsTheClosingSteps() {
        Scene s;
        s.tree.File("src/a/b/x", "x", kNew);
        s.tree.File("src/y", "y", kNew);
        s.Search();
        s.SelectAll();
        QVERIFY(ExecuteAndWait(s.w));
        QCOMPARE(s.tree.Read("dst/a/b/x"), std::string("x"));
        QCOMPARE(s.tree.Read("dst/y"), std::string("y"));
        QCOMPARE(Control<QLabel>(s.w, "STxCntResult")->text(), u"2"_s);
        QVERIFY(s.dialogs.messages.isEmpty());
        const Commands e = CommandsOf(s.w);
        QVERIFY(!e.preset && !e.select && !e.enter);
        QVERIFY(e.search && e.change && e.fmDir && e.toDir && e.mode && e.excel && e.end);
        QCOMPARE(s.w.ModeIndex(), 0);
        kes::ProcessMessages();
        QCOMPARE(LiveProgressWindows(&s.w), 0);
        // The list and its ticks are untouched.
        QCOMPARE(s.w.ListModel()->rowCount(), 2);
        QCOMPARE(s.Tick(0), Qt::Checked);
    }

    void commandsAreLockedWhileTheRunGoesOnAndComeBackAfter() {
        Scene s;
        for (int i = 0; i < 3; ++i) s.tree.File("src/f" + std::to_string(i), "x", kNew);
        s.Search();
        s.SelectAll();
        bool seen = false;
        Commands during{};
        QString caption;
        bool progressShown = false;
        // Runs on the window's thread while the run waits after its first file.
        s.HoldRunAt(kes::RunCheck::Processed, [&] {
            seen = true;
            during = CommandsOf(s.w);
            progressShown = s.w.Progress() && s.w.Progress()->isVisible();
            if (s.w.Progress()) caption = s.w.Progress()->windowTitle();
        });
        QVERIFY(ExecuteAndWait(s.w));
        QVERIFY(seen);
        QVERIFY(!during.fmDir && !during.toDir && !during.mode && !during.search && !during.change);
        QVERIFY(!during.preset && !during.select && !during.enter && !during.excel);
        QVERIFY(during.end);
        QVERIFY(progressShown);
        QCOMPARE(caption, u"Ｃｏｐｙ処理中"_s);
        const Commands after = CommandsOf(s.w);
        QVERIFY(after.fmDir && after.toDir && after.mode && after.search && after.change &&
                after.excel);
    }

    void endDuringTheRunStopsItAfterTheFileBeingDone() {
        Scene s;
        for (int i = 0; i < 5; ++i) s.tree.File("src/f" + std::to_string(i), "x", kNew);
        s.ExecuteAllAndEnd(kes::RunCheck::Processed);
        QVERIFY(s.w.EndRequested());
        QCOMPARE(Control<QLabel>(s.w, "STxCntResult")->text(), u"1"_s);
        int copied = 0;
        for (int i = 0; i < 5; ++i) copied += s.tree.Exists("dst/f" + std::to_string(i));
        QCOMPARE(copied, 1);
        QVERIFY(s.dialogs.messages.isEmpty());
    }

    // End while the run waits on a disk that does not answer: the window takes End at
    // once, keeps the run's progress window while the run goes on, stops it at its next
    // check and closes only once the job has returned.
    void endWhileTheRunWaitsIsTakenAtOnceAndTheWindowClosesAfterTheJob() {
        Scene s;
        for (int i = 0; i < 3; ++i) s.tree.File("src/f" + std::to_string(i), "x", kNew);
        QVERIFY(ShowSized(s.w, MainWindow::kDesignWidth, MainWindow::kDesignHeight));
        s.ExecuteAllAndEnd(kes::RunCheck::Processed);
        QVERIFY(s.runWhenEnded);
        QVERIFY(s.openAfterEnd);
        QCOMPARE(s.progressAfterEnd, 1);
        QVERIFY(s.whileHeld.end && !s.whileHeld.enter && !s.whileHeld.search);
        QVERIFY(!s.w.RunGoesOn());
        QVERIFY(!s.w.isVisible());
        QVERIFY(s.config.HasKeyFile());  // End stored the settings all the same
        QCOMPARE(Control<QLabel>(s.w, "STxCntResult")->text(), u"1"_s);
        int copied = 0;
        for (int i = 0; i < 3; ++i) copied += s.tree.Exists("dst/f" + std::to_string(i));
        QCOMPARE(copied, 1);
        QVERIFY(s.dialogs.messages.isEmpty());
    }

#ifndef _WIN32
    // End while the source's disk does not answer at all: the window takes End at once
    // and stays open with the run's progress window; once the disk answers, the run
    // stops at its next check and the window closes after the job has returned.
    void endWhileTheSourcesDiskStallsClosesTheWindowOnlyAfterTheJob() {
        if (QByteArray(KESTRUNE_SLOWFS).isEmpty()) QSKIP("slowfs was not built (libfuse3-dev)");
        if (::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("/dev/fuse cannot be used here");
        Scene s;
        for (int i = 0; i < 4; ++i) s.tree.File("backing/f" + std::to_string(i), "x", kNew);
        SlowDisk disk(s.tree.Path("backing"), s.tree.Path("slow"));
        QVERIFY(disk.Mounted());
        QVERIFY(ShowSized(s.w, MainWindow::kDesignWidth, MainWindow::kDesignHeight));
        s.w.SetFolders(s.tree.Path("slow"), s.tree.Path("dst"));
        QVERIFY(Searched(s.w));
        QCOMPARE(s.w.ListModel()->rowCount(), 4);
        s.SelectAll();
        QVERIFY(disk.Stall());
        QSignalSpy ended(&s.w, &MainWindow::RunEnded);
        QTest::mouseClick(Control<QPushButton>(s.w, "BtnEnter"), Qt::LeftButton);
        QVERIFY(s.w.RunGoesOn());
        // The run has gone as far as the disk lets it: a copy waits for the source.
        QVERIFY(QTest::qWaitFor(AThreadWaitsOnFuse, 60'000));
        QTest::mouseClick(Control<QPushButton>(s.w, "BtnPrgEnd"), Qt::LeftButton);
        QVERIFY(s.w.EndRequested());
        // Nothing of the source can be read yet: the run goes on, the window with it.
        QVERIFY(s.w.RunGoesOn());
        QVERIFY(s.w.isVisible());
        QCOMPARE(ShownProgressWindows(), 1);
        QCOMPARE(ended.count(), 0);
        disk.Answer();
        QVERIFY(ended.wait(600'000));
        QVERIFY(!s.w.isVisible());
        QCOMPARE(Control<QLabel>(s.w, "STxCntResult")->text(), u"1"_s);
        int copied = 0;
        for (int i = 0; i < 4; ++i) copied += s.tree.Exists("dst/f" + std::to_string(i));
        QCOMPARE(copied, 1);
        QVERIFY(s.dialogs.messages.isEmpty());
    }
#endif

    // The count is shown on the window while the run is still going, file by file.
    void theCountIsShownWhileTheRunGoes() {
        Scene s;
        for (int i = 0; i < 4; ++i) s.tree.File("src/f" + std::to_string(i), "x", kNew);
        s.Search();
        s.SelectAll();
        QStringList seen;
        std::vector<bool> running;
        s.w.SetRunCheckHook([&](kes::RunCheck where) {
            if (where != kes::RunCheck::Processed) return;
            std::promise<void> done;
            QMetaObject::invokeMethod(
                &s.w,
                [&] {
                    seen.push_back(Control<QLabel>(s.w, "STxCntResult")->text());
                    running.push_back(s.w.RunGoesOn());
                    done.set_value();
                },
                Qt::QueuedConnection);
            done.get_future().wait();
        });
        QVERIFY(ExecuteAndWait(s.w));
        QCOMPARE(seen, (QStringList{u"1"_s, u"2"_s, u"3"_s, u"4"_s}));
        QCOMPARE(running, std::vector<bool>(4, true));
        QCOMPARE(Control<QLabel>(s.w, "STxCntResult")->text(), u"4"_s);
    }

    // Select ticks by each entry's mark, whatever the name after it begins with.
    void selectTicksByTheMarkNotByTheName() {
        Scene s;
        s.tree.File("src/○ new", "n", kNew);
        s.tree.File("src/◎ newer", "s", kNew);
        s.tree.File("dst/◎ newer", "d", kOld);
        s.Search();
        QCOMPARE(s.w.ListModel()->rowCount(), 2);
        Control<QComboBox>(s.w, "CmbSelect")->setCurrentIndex(1);
        QTest::mouseClick(Control<QPushButton>(s.w, "BtnSelect"), Qt::LeftButton);
        for (int row = 0; row < 2; ++row) {
            const bool isNew = s.w.CheckList().Entries().Mark(static_cast<std::size_t>(row)) ==
                               kes::EntryMark::New;
            QCOMPARE(s.Tick(row), isNew ? Qt::Checked : Qt::Unchecked);
        }
    }

    void endInTheMiddleOfALargeFileLeavesItsDestinationAsItWas() {
        Scene s;
        if (!SlicesCanBeSeen(s.tree))
            QSKIP("this system's CopyFileExW never reports its progress (Wine 8)");
        // More than one slice of a copy, so the window's messages are let through inside it.
        s.tree.File("src/big", std::string(std::size_t{40} << 20, 'b'), kNew);
        s.tree.File("dst/big", "old", kOld);
        s.ExecuteAllAndEnd(kes::RunCheck::Slice);
        QVERIFY(s.w.EndRequested());
        QCOMPARE(s.tree.Read("dst/big"), std::string("old"));
        QVERIFY(Control<QLabel>(s.w, "STxCntResult")->text().isEmpty());
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(s.tree.Path("dst"))))
            QVERIFY(!kes::IsCopyTempName(e.path().filename().native()));
        QVERIFY(s.dialogs.messages.isEmpty());
    }

    void deleteAsksFirstAndNoChangesNothing() {
        Scene s;
        s.tree.File("src/a", "a", kNew);
        s.Search();
        s.SelectAll();
        s.w.SetModeIndex(1);
        s.dialogs.answer = false;
        QVERIFY(ExecuteAndWait(s.w));
        QVERIFY(!s.w.RunGoesOn());
        QCOMPARE(s.dialogs.warnings, QStringList{u"選択したファイルを削除しますか？？"_s});
        QVERIFY(s.tree.Exists("src/a"));
        QCOMPARE(s.w.ModeIndex(), 1);
        QVERIFY(Control<QPushButton>(s.w, "BtnEnter")->isEnabled());
        QCOMPARE(LiveProgressWindows(&s.w), 0);

        s.dialogs.answer = true;
        QVERIFY(ExecuteAndWait(s.w));
        QVERIFY(!s.tree.Exists("src/a"));
        QCOMPARE(s.w.ModeIndex(), 0);
        QVERIFY(!Control<QPushButton>(s.w, "BtnEnter")->isEnabled());
    }

    void nothingTickedSaysSoInTheModesWords() {
        Scene s;
        s.tree.File("src/a", "a", kNew);
        s.Search();
        QVERIFY(ExecuteAndWait(s.w));
        s.w.SetModeIndex(1);
        QVERIFY(ExecuteAndWait(s.w));
        QVERIFY(!s.w.RunGoesOn());
        QCOMPARE(s.dialogs.messages, QStringList({u"コピーするファイルが選択されていません！！"_s,
                                                  u"削除するファイルが選択されていません！！"_s}));
        QVERIFY(s.dialogs.warnings.isEmpty());
        QVERIFY(Control<QPushButton>(s.w, "BtnEnter")->isEnabled());
    }

    void failuresEndTheRunWithOneMessageOverTheWindow() {
        Scene s;
        s.tree.File("src/a", "a", kNew);
        s.tree.File("src/b", "b", kNew);
        s.Search();
        s.tree.Dir("dst/a/blocking");
        s.SelectAll();
        int shownProgress = -1;
        s.dialogs.onMessage = [&](const QString&) { shownProgress = ShownProgressWindows(); };
        QVERIFY(ExecuteAndWait(s.w));
        QCOMPARE(s.dialogs.messages.size(), 1);
        QVERIFY(
            s.dialogs.messages[0].startsWith(u"処理できなかったファイルが 1 件あります！！\n"_s));
        QVERIFY(s.dialogs.messages[0].contains(kes::NativeToQt(s.tree.Path("dst/a"))));
        QCOMPARE(s.dialogs.parents[0], &s.w);
        QCOMPARE(shownProgress, 0);
        QCOMPARE(Control<QLabel>(s.w, "STxCntResult")->text(), u"2"_s);
        QCOMPARE(s.tree.Read("dst/b"), std::string("b"));
    }

    void aMissingSourceStopsAfterTheProgressWindowIsGone() {
        Scene s;
        s.tree.File("src/a", "a", kNew);
        s.Search();
        s.SelectAll();
        std::filesystem::remove(std::filesystem::path(s.tree.Path("src/a")));
        int shownProgress = -1;
        s.dialogs.onMessage = [&](const QString&) { shownProgress = ShownProgressWindows(); };
        QVERIFY(ExecuteAndWait(s.w));
        QCOMPARE(s.dialogs.messages,
                 QStringList{u"コピー元ファイル情報の取得に失敗しました！！"_s});
        QCOMPARE(shownProgress, 0);
        QVERIFY(Control<QPushButton>(s.w, "BtnEnter")->isEnabled());
        QVERIFY(Control<QPushButton>(s.w, "BtnSelect")->isEnabled());
        QVERIFY(Control<QPushButton>(s.w, "BtnSearch")->isEnabled());
    }

#ifndef _WIN32
    // Each run the window makes is recorded in the day's log of the user's state folder;
    // a run refused before it did anything is not.
    void eachRunIsRecordedInTheDaysLog() {
        Scene s;
        EnvVars env("XDG_STATE_HOME", s.tree.Path("state"));
        s.tree.File("src/a/b/x", "x", kNew);
        s.tree.File("src/y", "yy", kNew);
        s.Search();
        QVERIFY(ExecuteAndWait(s.w));  // none ticked
        QCOMPARE(s.dialogs.messages.size(), 1);
        s.SelectAll();
        QVERIFY(ExecuteAndWait(s.w));
        QCOMPARE(s.dialogs.messages.size(), 1);
        std::vector<std::filesystem::path> files;
        for (const auto& e :
             std::filesystem::directory_iterator(s.tree.Path("state/Kestrune/logs")))
            files.push_back(e.path());
        QCOMPARE(files.size(), std::size_t{1});
        const QStringList lines =
            QString::fromStdString(ReadFileAt(files[0].string())).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QString::fromUtf8(kes::kRunLogHeading));
        QVERIFY(lines[1].contains(u"\tstart\t"_s + kes::NativeToQt(s.tree.Path("src")) +
                                  u"\t\tcopy\tto "_s + kes::NativeToQt(s.tree.Path("dst"))));
        QStringList files2 = {lines[2].section(u'\t', 2), lines[3].section(u'\t', 2)};
        files2.sort();
        QCOMPARE(files2, (QStringList{u"copy\ta/b/x\t1\tok\t"_s, u"copy\ty\t2\tok\t"_s}));
        QVERIFY(lines[4].endsWith(u"\tend\t\t3\tfinished\tfiles=2 failed=0"_s));
    }

    // A log that cannot be written takes nothing from the copy and is told once a session.
    void aLogThatCannotBeWrittenIsToldOnceASession() {
        Scene s;
        s.tree.File("state", "a file where the state folder should be", kOld);
        EnvVars env("XDG_STATE_HOME", s.tree.Path("state"));
        s.tree.File("src/x", "x", kNew);
        for (int run = 0; run < 2; ++run) {
            s.tree.SetMtime("src/x", kNew + 2 * (run + 1));
            s.Search();
            s.SelectAll();
            QVERIFY(ExecuteAndWait(s.w));
            QCOMPARE(s.tree.Read("dst/x"), std::string("x"));
        }
        QCOMPARE(s.dialogs.messages.size(), 1);
        QVERIFY(s.dialogs.messages[0].startsWith(u"実行記録（ログ）を書き込めませんでした。"_s));
        QVERIFY(s.dialogs.messages[0].contains(kes::NativeToQt(s.tree.Path("state"))));
    }
#endif
};

QTEST_MAIN(RunWiringTest)
#include "RunWiringTest.moc"
