// Search and Swap driven through the real window on real folder trees.
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <new>
#include <set>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "AppTest.h"
#include "CheckListModel.h"
#include "FolderText.h"
#include "FolderWalk.h"
#include "PlatformSettings.h"
#include "SearchCounts.h"
#include "SettingsStore.h"
#include "WalkHost.h"

using namespace Qt::Literals::StringLiterals;
using namespace kes::test;
using kes::MainWindow;

namespace {

// Drives a real MainWindow over folder trees made for each test and checks what a search or a Swap
// leaves in the list, the grid, the counters and the command buttons. A search runs on its own
// thread: onSearchClicked returns while the walk goes on, so a test waits with SearchDone before
// it looks at results. Tests that must catch the walk midway hook SetWalkTap, which is called on
// the walk's thread. init builds a fresh config folder, fake dialogs, trees and window each time,
// and cleanup takes them down in the opposite order.
constexpr std::int64_t kT = 1'600'000'000;  // a last-write time in 2020

// src: x.txt new, sub/y.txt newer, sub/z.txt equal, old.txt older, Thumbs.db ignored;
// dst: only/w.txt exists only there (new after a swap); same: src's files with src's
// times, every one equal.
void MakeTrees(TempTree& t) {
    // Each file here holds "s" while its partner in src holds another letter, and the two still
    // count as equal in the tests below. The contents are therefore not what decides; only
    // sub/y.txt needs the later time, to match src/sub/y.txt.
    for (const char* f : {"x.txt", "sub/y.txt", "sub/z.txt", "old.txt"})
        t.File(std::string("same/") + f, "s", f == std::string("sub/y.txt") ? kT + 100 : kT);
    t.File("src/x.txt", "x", kT);
    t.File("src/sub/y.txt", "y", kT + 100);
    t.File("dst/sub/y.txt", "y0", kT);
    t.File("src/sub/z.txt", "z", kT);
    t.File("dst/sub/z.txt", "z", kT);
    t.File("src/old.txt", "o", kT);
    t.File("dst/old.txt", "o2", kT + 100);
    // There is no Thumbs.db in dst, so if the walk did not skip this name it would be listed as
    // new, and the first counter would read 2 where the tests expect 1.
    t.File("src/Thumbs.db", "t", kT);
    // Lies on the destination side only, so a search from src to dst does not report it. After a
    // swap it becomes the one new file, and its folder raises the folder count from 2 to 3.
    t.File("dst/only/w.txt", "w", kT);
}

// Entries come in the order the walk met them, which depends on how the file system lists a
// folder. A multiset makes the comparison independent of that order and still notices an entry
// listed twice, which a plain set would hide.
std::multiset<QString> Entries(const MainWindow& w) {
    std::multiset<QString> out;
    const QAbstractItemModel* m = Control<QListView>(w, "CLBCopyFile")->model();
    for (int r = 0; r < m->rowCount(); ++r) out.insert(m->index(r, 0).data().toString());
    return out;
}

// The expected lists in the tests follow this order: the four counts of compared files, then the
// folders gone through, then the result label. A finished search leaves that last label empty,
// hence the QString() at the end of the expected lists.
QStringList Counters(const MainWindow& w) {
    return {Control<QLabel>(w, "STxCntNewFl")->text(),  Control<QLabel>(w, "STxCntLarge")->text(),
            Control<QLabel>(w, "STxCntSmall")->text(),  Control<QLabel>(w, "STxCntEqual")->text(),
            Control<QLabel>(w, "STxCntFolder")->text(), Control<QLabel>(w, "STxCntResult")->text()};
}

// The separator of the platform as a QString, so that expected entries such as sub/y.txt are
// spelled the way the list spells them on any system.
const QString kSep = QString(QChar(static_cast<char16_t>(kes::kSep)));

}  // namespace

class SearchTest : public QObject {
    Q_OBJECT
  private:
    // Declared in the order init creates them. The window comes last because it must not outlive
    // the config folder, the dialogs or the trees it works with.
    std::unique_ptr<ConfigFolder> config_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<TempTree> tree_;
    std::unique_ptr<MainWindow> w_;

    // Takes paths relative to the test's tree and hands the window absolute ones. The folders need
    // not exist: several tests name a missing destination so that every source file counts as new.
    void Use(const std::string& from, const std::string& to) {
        w_->SetFolders(tree_->Path(from), tree_->Path(to));
    }

  private slots:
    // Qt Test calls this before each test function and before each row of a data table, so no test
    // sees files, ticks or settings left by another. If a QVERIFY in here fails, the test function
    // itself is not run.
    void init() {
        config_ = std::make_unique<ConfigFolder>();
        dialogs_ = std::make_unique<FakeDialogs>();
        tree_ = std::make_unique<TempTree>();
        MakeTrees(*tree_);
        w_ = std::make_unique<MainWindow>();
        w_->show();
        QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
        Use("src", "dst");
    }
    // Runs after a failed test too, since a failing check just returns from the test function. The
    // window goes first, while the folders and dialogs it uses still exist.
    void cleanup() {
        w_.reset();
        tree_.reset();
        dialogs_.reset();
        config_.reset();
    }

    void aSearchThatListsEntries() {
        MainWindow& w = *w_;
        Control<QComboBox>(w, "CmbSelect")->setCurrentIndex(2);
        // Puts a stale number in the result label, so that the empty text expected below shows the
        // search cleared it and not that it was empty from the start.
        Control<QLabel>(w, "STxCntResult")->setText(u"7"_s);
        QTest::mouseClick(Control<QPushButton>(w, "BtnSearch"), Qt::LeftButton);
        QVERIFY(SearchDone(w));

        // From the trees: x.txt is missing in dst and gets the mark for new, sub/y.txt is 100
        // seconds later than its partner and gets the mark for newer. The equal and the older file
        // are counted but not listed.
        const std::multiset<QString> want = {u"◎ x.txt"_s, u"○ sub"_s + kSep + u"y.txt"_s};
        QCOMPARE(Entries(w), want);
        // One new, one newer, one older and one equal file, and two folders, since the root counts
        // beside sub.
        QCOMPARE(Counters(w), (QStringList{u"1"_s, u"1"_s, u"1"_s, u"1"_s, u"2"_s, QString()}));
        // The grid has two rows more than the list has entries: row 0 above them and an empty one
        // below, so 2 entries give 4 rows. Cells takes the column first, then the row.
        QCOMPARE(w.Grid().RowCount(), 4);
        QCOMPARE(w.Grid().Cells(0, 1), std::string("   1"));
        QCOMPARE(w.Grid().Cells(1, 1), w.CheckList().Text(0));
        QCOMPARE(w.Grid().Cells(1, 3), std::string());
        const Commands searched{true, true, true, true, true, true, true, true, true, true, true};
        QCOMPARE(CommandsOf(w), searched);
        QCOMPARE(Control<QComboBox>(w, "CmbSelect")->currentIndex(),
                 2);  // the preset keeps its item
        for (std::size_t i = 0; i < w.CheckList().Count(); ++i) QVERIFY(!w.CheckList().Checked(i));
        QVERIFY(dialogs_->messages.isEmpty());
        // The progress window is gone once the search has come back, not just hidden.
        QVERIFY(w.Progress() == nullptr);
        QCOMPARE(kes::test::LiveProgressWindows(&w), 0);
        QCOMPARE(kes::test::ShownProgressWindows(), 0);
        QCOMPARE(w.Counts(), (kes::SearchCounts{1, 1, 1, 1, 2}));
    }

    void aSearchThatListsNothingKeepsExcelAsBefore() {
        MainWindow& w = *w_;
        Use("src", "same");
        QVERIFY(Searched(w));
        // Flags as they stand before any search has listed something. The sixth is the Excel
        // button, the only one that differs from afterEntries further down.
        Commands startUp{true, true, false, false, false, false, true, true, true, true, true};
        QCOMPARE(CommandsOf(w), startUp);
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->model()->rowCount(), 0);
        QCOMPARE(w.Grid().RowCount(), 2);
        // All four files of src have a partner with the same time in same, so nothing is listed,
        // yet the 4 files and 2 folders are still counted.
        QCOMPARE(Counters(w), (QStringList{u"0"_s, u"0"_s, u"0"_s, u"4"_s, u"2"_s, QString()}));

        // A search that does list entries turns the Excel button on. The empty search after it
        // must take the other list commands away again but leave this one as it was.
        Use("src", "dst");
        QVERIFY(Searched(w));
        QVERIFY(Control<QPushButton>(w, "BtnXlsCnv")->isEnabled());
        Use("src", "same");
        QVERIFY(Searched(w));
        Commands afterEntries{true, true, false, false, false, true, true, true, true, true, true};
        QCOMPARE(CommandsOf(w), afterEntries);
        QCOMPARE(w.Grid().RowCount(), 2);
        // The row that held the first entry is blank again, so the grid was emptied and not merely
        // shortened.
        QCOMPARE(w.Grid().Cells(1, 1), std::string());
    }

    void commandsDuringASearch() {
        MainWindow& w = *w_;
        QVERIFY(Searched(w));  // Excel enabled by an earlier search
        std::optional<Commands> during;
        QString caption;
        bool progressShown = false;
        // Queued before the search starts, so it runs at the first turn of the event loop, while
        // the window is still in its searching state. The values are copied out here and compared
        // after the search, as a failed check inside the lambda would only leave the lambda.
        QTimer::singleShot(0, &w, [&] {
            during = CommandsOf(w);
            progressShown = w.Progress() && w.Progress()->isVisible();
            caption = w.Progress() ? w.Progress()->windowTitle() : QString();
        });
        w.onSearchClicked();
        QVERIFY(SearchDone(w));
        // Guards against a timer that never fired; without it the comparison below would read an
        // empty optional.
        QVERIFY(during.has_value());
        // Only the last two commands stay enabled while a search runs. The Excel button is locked
        // as well although the earlier search had enabled it, and comes back afterwards.
        const Commands locked{false, false, false, false, false, false,
                              false, false, false, true,  true};
        QCOMPARE(*during, locked);
        QVERIFY(progressShown);
        QCOMPARE(caption, u"ファイルの検索処理中！！"_s);
        const Commands searched{true, true, true, true, true, true, true, true, true, true, true};
        QCOMPARE(CommandsOf(w), searched);
    }

    void aFolderButtonDisabledBeforeTheSearchStaysDisabled() {
        MainWindow& w = *w_;
        // A search disables the folder buttons for its duration. Restoring must give back the
        // state found before, not enable everything, so one button is disabled by hand and the
        // other serves as the counterexample.
        Control<QPushButton>(w, "BtnToDir")->setEnabled(false);
        QVERIFY(Searched(w));
        QVERIFY(!Control<QPushButton>(w, "BtnToDir")->isEnabled());
        QVERIFY(Control<QPushButton>(w, "BtnFmDir")->isEnabled());
    }

    void textTypedIntoTheEditBoxesHasNoEffect() {
        MainWindow& w = *w_;
        QVERIFY(Searched(w));
        const auto plain = Entries(w);
        Control<QLineEdit>(w, "EdFmData")->clear();
        // Typing dst as the source would change the result if the search read the edit boxes. The
        // entries stay those of src because the folders are taken from the settings, which only
        // SetFolders and Swap change in these tests.
        QTest::keyClicks(Control<QLineEdit>(w, "EdFmData"), kes::NativeToQt(tree_->Path("dst")));
        Control<QLineEdit>(w, "EdToData")->clear();
        QTest::keyClicks(Control<QLineEdit>(w, "EdToData"), u"/nowhere"_s);
        QTest::mouseClick(Control<QPushButton>(w, "BtnSearch"), Qt::LeftButton);
        QVERIFY(SearchDone(w));
        QCOMPARE(Entries(w), plain);
        QCOMPARE(w.Settings().Source, tree_->Path("src"));
    }

    void swapListsWhatIsNewerInTheFormerDestination() {
        MainWindow& w = *w_;
        // One click both exchanges the folders and starts the search, so there is no separate
        // search click here.
        QTest::mouseClick(Control<QPushButton>(w, "BtnChange"), Qt::LeftButton);
        QVERIFY(SearchDone(w));
        QCOMPARE(w.Settings().Source, tree_->Path("dst"));
        QCOMPARE(w.Settings().Destination, tree_->Path("src"));
        QCOMPARE(Control<QLineEdit>(w, "EdFmData")->text(), kes::NativeToQt(tree_->Path("dst")));
        QCOMPARE(Control<QLineEdit>(w, "EdToData")->text(), kes::NativeToQt(tree_->Path("src")));
        // Seen from dst, old.txt is 100 seconds later than in src, and only/w.txt has no partner
        // there. sub/y.txt is now the older one, and sub/z.txt stays equal.
        const std::multiset<QString> want = {u"○ old.txt"_s, u"◎ only"_s + kSep + u"w.txt"_s};
        QCOMPARE(Entries(w), want);
        // Three folders this time: the root of dst, sub and only.
        QCOMPARE(Counters(w), (QStringList{u"1"_s, u"1"_s, u"1"_s, u"1"_s, u"3"_s, QString()}));
    }

    void swapTwiceGivesThePlainSearch() {
        MainWindow& w = *w_;
        QVERIFY(Searched(w));
        const auto plain = Entries(w);
        const auto counters = Counters(w);
        const int rows = w.Grid().RowCount();
        // The first Swap searches dst against src and replaces the list, the second searches src
        // against dst again. Whatever the first left behind in the list, grid or counters would
        // show up as a difference from the plain search.
        QVERIFY(Swapped(w));
        QVERIFY(Swapped(w));
        QCOMPARE(w.Settings().Source, tree_->Path("src"));
        QCOMPARE(w.Settings().Destination, tree_->Path("dst"));
        QCOMPARE(Entries(w), plain);
        QCOMPARE(Counters(w), counters);
        QCOMPARE(w.Grid().RowCount(), rows);
        QCOMPARE(kes::test::LiveProgressWindows(&w), 0);
    }

    void swapWithEqualFolders() {
        MainWindow& w = *w_;
        Use("src", "same");
        QVERIFY(Swapped(w));
        QCOMPARE(w.Settings().Source, tree_->Path("same"));
        QCOMPARE(w.Settings().Destination, tree_->Path("src"));
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->model()->rowCount(), 0);
        // The same numbers as without the swap. src's extra Thumbs.db is now on the destination
        // side, and the walk goes through the source only.
        QCOMPARE(Counters(w), (QStringList{u"0"_s, u"0"_s, u"0"_s, u"4"_s, u"2"_s, QString()}));
    }

    void ticksLiveInTheModelAndANewSearchClearsThem() {
        MainWindow& w = *w_;
        QVERIFY(Searched(w));
        QAbstractItemModel* m = Control<QListView>(w, "CLBCopyFile")->model();
        // Row 1 is the second of the two entries, so a tick stored for the wrong row would be
        // noticed by the CheckList query that follows.
        QVERIFY(m->flags(m->index(1, 0)) & Qt::ItemIsUserCheckable);
        QVERIFY(m->setData(m->index(1, 0), Qt::Checked, Qt::CheckStateRole));
        // The tick set through the view's model is read back from the CheckList and through the
        // model again, as both must show the same state.
        QVERIFY(w.CheckList().Checked(1));
        QCOMPARE(m->index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        QVERIFY(Searched(w));
        QVERIFY(!w.CheckList().Checked(1));
        QCOMPARE(m->index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    }

    void endDuringASearchStopsTheWalkAndCloses() {
        MainWindow& w = *w_;
        for (int i = 0; i < 6; ++i) tree_->File("deep/s" + std::to_string(i) + "/f.txt", "f", kT);
        Use("deep", "none");
        // End is pressed once the walk has finished its first subfolder; the walk goes on
        // only when the click has been handled, so the window is closed while it runs.
        bool closedWhileWalking = false;
        w.SetWalkTap([&](const kes::SearchCounts& c) {
            // Acts at the first counted folder only; the tap is called again for later ones. A
            // subfolder is counted before the root that holds it, so the first count belongs to
            // one of the six.
            if (c.Folders != 1) return;
            // The tap is on the walk's thread, but widgets may only be touched on the window's
            // thread, so the click is sent there. The blocking connection holds the walk until the
            // click is done; on one and the same thread it would deadlock.
            QMetaObject::invokeMethod(
                &w,
                [&] {
                    QTest::mouseClick(Control<QPushButton>(w, "BtnPrgEnd"), Qt::LeftButton);
                    closedWhileWalking = w.Searching() && !w.isVisible();
                },
                Qt::BlockingQueuedConnection);
        });
        w.onSearchClicked();
        QVERIFY(SearchDone(w));
        QVERIFY(closedWhileWalking);
        QVERIFY(w.EndRequested());
        QVERIFY(!w.isVisible());
        // Had the walk gone on, all six files would be listed. It stopped after one subfolder, so
        // one row remains.
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->model()->rowCount(), 1);
        QCOMPARE(Control<QLabel>(w, "STxCntFolder")->text(),
                 u"2"_s);  // that subfolder and the root
        QCOMPARE(kes::test::LiveProgressWindows(&w), 0);
        kes::StoredSettings stored;
        // Closing the window stored its settings even though the search was cut short, so the
        // folder of that search is found under the program's key.
        QVERIFY(kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings()));
        QCOMPARE(stored.Source, tree_->Path("deep"));
        QVERIFY(dialogs_->messages.isEmpty());
    }

    // The walk is held after its first subfolder until the window shows that folder's
    // rows and counters: the list grows while the search runs, not at its end.
    void theListGrowsWhileTheSearchRuns() {
        MainWindow& w = *w_;
        for (int i = 0; i < 40; ++i) tree_->File("grow/a/f" + std::to_string(i), "f", kT);
        // Folders of different size, so the row count at the hold tells which kind came first: 40
        // for a, 1 for one of the others. The test copes with either.
        for (int i = 0; i < 3; ++i) tree_->File("grow/b" + std::to_string(i) + "/g", "g", kT);
        Use("grow", "none");
        std::promise<void> shown;
        std::shared_future<void> go = shown.get_future().share();
        // The walk is let go however the test ends, or the window would wait for it.
        bool released = false;
        auto release = [&] {
            // A promise can be set only once and a second set_value throws. The flag makes release
            // callable both from the test and from the guard below.
            if (!std::exchange(released, true)) shown.set_value();
        };
        // A guard built from a unique_ptr: the pointer is not null, so its deleter runs when the
        // test function is left, also by a failing check. Otherwise the walk would hang in
        // go.wait() and the window could not be taken down.
        const std::unique_ptr<void, std::function<void(void*)>> atEnd(&released,
                                                                      [&](void*) { release(); });
        std::atomic<int> held{0};
        w.SetWalkTap([&](const kes::SearchCounts& c) {
            if (c.Folders != 1) return;
            // Written on the walk's thread and read on the window's, hence atomic. It is set
            // before the wait, so the test can learn the expected row count while the walk stands
            // still.
            held = c.NewFiles;
            go.wait();
        });
        QAbstractItemModel* model = Control<QListView>(w, "CLBCopyFile")->model();
        w.onSearchClicked();
        // Turns the event loop until the rows have arrived, because the window takes them over in
        // its own time. held > 0 comes first, or an empty list would match the initial 0 before
        // the walk had counted anything.
        QTRY_VERIFY(held > 0 && model->rowCount() == held.load());
        QCOMPARE(Control<QLabel>(w, "STxCntFolder")->text(), u"1"_s);
        QCOMPARE(Control<QLabel>(w, "STxCntNewFl")->text(), QString::number(held.load()));
        QVERIFY(w.Searching());
        QVERIFY(w.Progress() && w.Progress()->isVisible());
        release();
        QVERIFY(SearchDone(w));
        // 40 files in a and one in each of the three b folders make 43. The folders are these four
        // and the root, 5 in all.
        QCOMPARE(model->rowCount(), 43);
        QCOMPARE(Control<QLabel>(w, "STxCntFolder")->text(), u"5"_s);
    }

    // When the cores are busy the window's thread goes before the walk: the walk runs at a
    // lower priority than the thread that turns the window's event loop.
    void theWalkYieldsTheProcessorsToTheWindow() {
#ifdef __linux__
        MainWindow& w = *w_;
        tree_->File("nice/a.txt", "a", kT);
        Use("nice", "none");
        const auto niceOfThisThread = [] {
            errno = 0;
            // On Linux the nice value belongs to the thread, and PRIO_PROCESS accepts a thread id.
            // Passing 0 would ask for the calling thread as well; the id says so explicitly.
            return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
        };
        // Nice values lie between -20 and 19, so -100 can only mean that the tap was never called.
        std::atomic<int> walkNice{-100};
        w.SetWalkTap([&](const kes::SearchCounts&) { walkNice = niceOfThisThread(); });
        w.onSearchClicked();
        QVERIFY(SearchDone(w));
        QVERIFY(walkNice != -100);
        // A larger nice value means a lower priority, so the walk's must be the greater one. The
        // second call runs on the window's thread and gives its value.
        QVERIFY2(walkNice > niceOfThisThread(), "the walk's thread has the window's priority");
#else
        QSKIP("thread priorities are set only on Linux");
#endif
    }

    // The list scrolls by the pixel (its scroll bar costs nothing per row), yet a turn of
    // the wheel still moves whole rows: the first row shown stands at the top, uncut.
    void theWheelMovesTheListByWholeRows() {
        MainWindow& w = *w_;
        // Numbering from 1000 keeps all names the same length, f1000 to f1199.
        for (int i = 0; i < 200; ++i) tree_->File("wheel/f" + std::to_string(1000 + i), "f", kT);
        Use("wheel", "none");
        w.onSearchClicked();
        QVERIFY(SearchDone(w));
        auto* list = Control<QListView>(w, "CLBCopyFile");
        QCOMPARE(list->model()->rowCount(), 200);
        // The scroll range is set when the view lays out its rows, which may be after the search
        // is done, so wait for it instead of reading it once.
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
        QVERIFY(rowHeight > 0);
        for (int notch = 1; notch <= 3; ++notch) {
            const QPoint at = list->viewport()->rect().center();
            // An angle of 120 is one notch of a usual wheel, and the minus sign turns it towards
            // the user, which scrolls down. The pixel delta is left empty, as with a plain mouse.
            QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(list->viewport(), &wheel);
            // Asks for the row under the topmost pixel line. If that row were cut, its rectangle
            // would begin above the viewport, with a negative top.
            const QModelIndex top = list->indexAt(QPoint(2, 0));
            QVERIFY(top.isValid());
            QVERIFY2(top.row() > 0, "the wheel scrolled the list");
            QCOMPARE(list->visualRect(top).top(), 0);
        }
    }

    // What the walk told reaches the list in the order told, a frame's share at a time,
    // with the counters of the last folder counted.
    void theWindowTakesTheWalksRowsAFrameAtATime() {
        kes::WalkHost feed;
        // Two full shares and five rows more, so three takes are needed: kRowsPerTake,
        // kRowsPerTake, 5.
        const int told = static_cast<int>(kes::WalkHost::kRowsPerTake) * 2 + 5;
        for (int i = 0; i < told; ++i) {
            const std::string name = "f" + std::to_string(i);
            feed.Listed(kes::EntryMark::New, KES_N(""), kes::FromUtf8(name), kes::FileStamp(),
                        kes::FileStamp());
        }
        feed.Counted(kes::SearchCounts{told, 0, 0, 0, 1});
        kes::TickedList list;
        kes::ResultGrid grid;
        kes::SearchCounts counts;
        using Take = kes::WalkHost::Take;
        // The return value tells whether new counters were handed over, not whether rows were. It
        // is true here because of the one Counted call and false for the later takes, although
        // they still bring rows.
        QVERIFY(feed.TakeInto(list, grid, counts, Take::UnlessBusy, kes::WalkHost::kRowsPerTake));
        QCOMPARE(counts, (kes::SearchCounts{told, 0, 0, 0, 1}));
        QCOMPARE(list.Count(), kes::WalkHost::kRowsPerTake);
        QVERIFY(feed.RowsLeft());
        QVERIFY(!feed.TakeInto(list, grid, counts, Take::UnlessBusy, kes::WalkHost::kRowsPerTake));
        QCOMPARE(list.Count(), 2 * kes::WalkHost::kRowsPerTake);
        QVERIFY(!feed.TakeInto(list, grid, counts, Take::All, kes::WalkHost::kRowsPerTake));
        QCOMPARE(list.Count(), std::size_t(told));
        QVERIFY(!feed.RowsLeft());
        QCOMPARE(grid.RowCount(), told + 2);
        // The first, a middle and the last row are enough to notice shares taken over in the wrong
        // order.
        for (int i : {0, told / 2, told - 1})
            QCOMPARE(list.Text(static_cast<std::size_t>(i)), "◎ f" + std::to_string(i));
        kes::NString folder = KES_N("d");
        // The folder part of an entry carries its own trailing separator; the list text is mark,
        // folder and name put together without adding one.
        folder.push_back(kes::kSep);
        feed.Listed(kes::EntryMark::Newer, folder, KES_N("x"), kes::FileStamp(), kes::FileStamp());
        QVERIFY(!feed.TakeInto(list, grid, counts, Take::All, kes::WalkHost::kRowsPerTake));
        QCOMPARE(list.Text(list.Count() - 1), "○ d" + kSep.toStdString() + "x");
    }

    // A walk that breaks off (out of memory on its thread) comes back to the window as
    // one message after the commands are back; the rows found so far stay listed.
    void aWalkThatFailsIsToldAndTheWindowComesBack() {
        MainWindow& w = *w_;
        for (int i = 0; i < 4; ++i) tree_->File("deep/s" + std::to_string(i) + "/f.txt", "f", kT);
        Use("deep", "none");
        w.SetWalkTap([](const kes::SearchCounts& c) {
            // Thrown on the walk's thread, where an exception that nobody catches would end the
            // whole program. The test passes only if it is caught there and carried over to the
            // window.
            if (c.Folders == 1) throw std::bad_alloc();
        });
        // Starts with all flags false, so the comparison further down also fails if no message
        // came at all.
        Commands atMessage{};
        dialogs_->onMessage = [&](const QString&) { atMessage = CommandsOf(w); };
        QVERIFY(Searched(w));
        QCOMPARE(dialogs_->messages, QStringList{u"検索を中断しました！！\n\n"_s +
                                                 QString::fromLocal8Bit(std::bad_alloc().what())});
        QCOMPARE(dialogs_->parents.value(0), &w);
        const Commands searched{true, true, true, true, true, true, true, true, true, true, true};
        QCOMPARE(atMessage, searched);
        // The first subfolder had been counted when the walk broke off, so its single file is
        // listed and the other three are not.
        QCOMPARE(Control<QListView>(w, "CLBCopyFile")->model()->rowCount(), 1);
        QCOMPARE(kes::test::ShownProgressWindows(), 0);
        QVERIFY(w.isVisible());
    }

    void theLimitMessageIsShownOnceOverTheWindow() {
        MainWindow& w = *w_;
        TempTree big;
        for (const char* sub : {"a", "b"})
            for (int i = 0; i < 5001; ++i)
                big.File(std::string(sub) + "/f" + std::to_string(i), "", kT);
        big.File("root.txt", "", kT);
        // Whether this file is listed depends on when the walk reaches c: before the limit it is,
        // after it is not. That is why the row count below has a lower bound and not an exact
        // value.
        big.File("c/later.txt", "", kT);
        TempTree elsewhere;
        w.SetFolders(big.Root(), elsewhere.Path("missing"));
        // Stays -1 if no message appears, which differs from both no progress window and one.
        int progressAtMessage = -1;
        dialogs_->onMessage = [&](const QString&) {
            progressAtMessage = kes::test::ShownProgressWindows();
        };
        QVERIFY(Searched(w));
        QCOMPARE(
            dialogs_->messages,
            QStringList{u"検索対象結果が、１０，０００件を\n\n超えた為、途中終了しました！！"_s});
        QCOMPARE(dialogs_->parents.value(0), &w);
        QCOMPARE(progressAtMessage, 1);
        QVERIFY(w.ListCut());
        // Both big folders are listed whole, and the root's own file after the message.
        const int rows = Control<QListView>(w, "CLBCopyFile")->model()->rowCount();
        // 2 times 5001 files and root.txt make 10,003; later.txt may add one.
        QVERIFY(rows >= 10003);
        QCOMPARE(rows, Control<QLabel>(w, "STxCntNewFl")->text().toInt());
        QVERIFY(Entries(w).count(u"◎ root.txt"_s) == 1);
        QCOMPARE(w.Grid().RowCount(), rows + 2);
        QVERIFY(Control<QPushButton>(w, "BtnSelect")->isEnabled());
        QCOMPARE(kes::test::ShownProgressWindows(), 0);
    }

    // Two folders that lie in each other, told by identity, are refused with one
    // message before anything changes: the last result stays as it was.
    void foldersInEachOtherAreRefusedAndNothingChanges_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        const QString same = u"コピー元とコピー先が同じフォルダーです！！"_s;
        const QString dstIn = u"コピー先がコピー元のフォルダーの中にあります！！"_s;
        const QString srcIn = u"コピー元がコピー先のフォルダーの中にあります！！"_s;
        QTest::newRow("the same folder") << u"src"_s << u"src"_s << same;
        QTest::newRow("the same folder through a link") << u"src"_s << u"linkToSrc"_s << same;
        QTest::newRow("destination inside the source") << u"src"_s << u"src/sub"_s << dstIn;
        QTest::newRow("destination to be made inside the source")
            << u"src"_s << u"src/new/deeper"_s << dstIn;
        QTest::newRow("destination inside the source through a link")
            << u"src"_s << u"linkToSrc/sub"_s << dstIn;
        QTest::newRow("source inside the destination") << u"src/sub"_s << u"src"_s << srcIn;
    }

    void foldersInEachOtherAreRefusedAndNothingChanges() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        MainWindow& w = *w_;
#ifndef _WIN32
        // Made for every row, also those that do not use it. This does not collide, because init
        // gives each row a new tree.
        std::filesystem::create_directory_symlink(tree_->Path("src"), tree_->Path("linkToSrc"));
#else
        if (from.contains(u"link"_s) || to.contains(u"link"_s)) QSKIP("POSIX links");
#endif
        QVERIFY(Searched(w));
        const auto entries = Entries(w);
        const auto counters = Counters(w);
        const Commands before = CommandsOf(w);
        const int rows = w.Grid().RowCount();
        // The earlier result must not be empty, or "nothing changed" would also hold for a list
        // that had been cleared.
        QCOMPARE(entries.size(), std::size_t{2});

        Use(from.toStdString(), to.toStdString());
        QTest::mouseClick(Control<QPushButton>(w, "BtnSearch"), Qt::LeftButton);
        QVERIFY(SearchDone(w));
        QCOMPARE(dialogs_->messages, QStringList{message});
        QCOMPARE(dialogs_->parents.value(0), &w);
        QCOMPARE(Entries(w), entries);
        QCOMPARE(Counters(w), counters);
        QCOMPARE(CommandsOf(w), before);
        QCOMPARE(w.Grid().RowCount(), rows);
        QCOMPARE(kes::test::LiveProgressWindows(&w), 0);
        // The refusal comes before any folder is created, even where the destination does not
        // exist yet.
        QVERIFY(!tree_->Exists("src/new"));

        // Swap exchanges the folders and meets the same refusal the other way round
        // (a destination not made yet is no source to search).
        if (!tree_->Exists(to.toStdString())) return;
        dialogs_->messages.clear();
        QVERIFY(Swapped(w));
        QCOMPARE(dialogs_->messages.size(), 1);
        // Swapping turns "destination inside the source" into the opposite message, while "the
        // same folder" stays as it is. Checking just the common ending covers all rows.
        QVERIFY(dialogs_->messages[0].endsWith(u"！！"_s));
        QCOMPARE(Entries(w), entries);
    }

#ifndef _WIN32
    // Runs one test function of this program again as nobody; empty when it passed.
    static QString RunAsNobody(const QString& function) {
        // The child has to create its own trees, and a temporary folder made by root is closed to
        // others. It is opened to everybody and passed on as TMPDIR.
        QTemporaryDir tmp;
        if (!tmp.isValid()) return u"no temporary folder"_s;
        if (::chmod(QFile::encodeName(tmp.path()).constData(), 0777) != 0) return u"chmod"_s;
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"TMPDIR"_s, tmp.path());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        // The runtime folder belongs to the calling user, and the child could not use it as
        // nobody.
        env.remove(u"XDG_RUNTIME_DIR"_s);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(u"setpriv"_s, {u"--reuid=nobody"_s, u"--regid=nogroup"_s, u"--clear-groups"_s,
                                   QCoreApplication::applicationFilePath(), function});
        if (!child.waitForStarted()) return u"setpriv is not available"_s;
        if (!child.waitForFinished(120000)) return u"the child did not end"_s;
        const QByteArray out = child.readAll();
        // The exit code alone is not enough, as a skipped test also ends with 0. The PASS line
        // proves that the function really ran; otherwise the child's whole output is returned as
        // the explanation.
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
            !out.contains(QByteArray("PASS   : SearchTest::" + function.toUtf8() + "()")))
            return QString::fromUtf8(out);
        return {};
    }

    // The limit met after a folder that could not be opened: both messages come while
    // the progress window shows, the limit first, as the walk met them.
    void theLimitMessageComesBeforeTheUnopenedFolders() {
        // Root may list any folder, so mode 0300 would not lock anything for it. The child started
        // here is no longer root and runs the part below.
        if (::geteuid() == 0) {
            const QString failed = RunAsNobody(u"theLimitMessageComesBeforeTheUnopenedFolders"_s);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            return;
        }
        MainWindow& w = *w_;
        TempTree t;
        t.File("src/a/f", "s", kT);
        t.File("src/a/locked/x", "s", kT);
        // Mode 0300 leaves out the read bit: the owner may enter the folder and write into it but
        // not list it, which is what the walk needs.
        QCOMPARE(::chmod(t.Path("src/a/locked").c_str(), 0300), 0);
        w.SetFolders(t.Path("src"), t.Path("dst"));
        // The one file f is enough to reach this limit. The message text keeps its fixed number,
        // whatever limit is set.
        w.SetListLimit(1);
        QList<int> progressAtMessage;
        dialogs_->onMessage = [&](const QString&) {
            progressAtMessage << kes::test::ShownProgressWindows();
        };
        // The result is kept in a variable so that the folder gets its permissions back before any
        // check can leave the function. A folder still locked could not be emptied and removed
        // afterwards.
        const bool done = Searched(w);
        ::chmod(t.Path("src/a/locked").c_str(), 0755);
        QVERIFY(done);
        QCOMPARE(dialogs_->messages.size(), 2);
        QCOMPARE(dialogs_->messages[0],
                 u"検索対象結果が、１０，０００件を\n\n超えた為、途中終了しました！！"_s);
        QVERIFY(dialogs_->messages[1].startsWith(
            u"開けなかったため比較できなかったフォルダーが 1 件あります！！\n\n"_s));
        QCOMPARE(progressAtMessage, (QList<int>{1, 1}));
        QVERIFY(w.ListCut());
        QCOMPARE(kes::test::ShownProgressWindows(), 0);
    }

    // As a user whom permissions bind: folders of the source that cannot be read, more
    // than the message names, and a source root that cannot be read. Each search ends
    // with one message, in the words of the one for lack of resources: how many, the
    // first 20 with the reason, and how many more. Root reads everything, so as root
    // the test runs itself again as nobody.
    void foldersThatCannotBeReadAreReportedAtTheEnd() {
        if (::geteuid() == 0) {
            const QString failed = RunAsNobody(u"foldersThatCannotBeReadAreReportedAtTheEnd"_s);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            return;
        }
        MainWindow& w = *w_;
        TempTree t;
        t.File("src/ok/x", "s", kT);
        QStringList locked;
        // 22 is two more than a message names, so the shortened form with a closing line is
        // needed.
        for (int i = 0; i < 22; ++i) {
            const std::string rel = "src/locked" + std::to_string(i);
            t.File(rel + "/x", "s", kT);
            QCOMPARE(::chmod(t.Path(rel).c_str(), 0300), 0);
            locked << kes::NativeToQt(t.Path(rel));
        }
        w.SetFolders(t.Path("src"), t.Path("dst"));
        QVERIFY(Searched(w));
        const QStringList counters = Counters(w);
        // Now a locked folder is itself the source root. The permissions are given back only after
        // this second search, because it needs them locked too.
        w.SetFolders(t.Path("src/locked0"), t.Path("dst"));
        QVERIFY(Searched(w));
        const QStringList rootCounters = Counters(w);
        for (int i = 0; i < 22; ++i)
            ::chmod(t.Path("src/locked" + std::to_string(i)).c_str(), 0755);

        QCOMPARE(dialogs_->messages.size(), 2);
        const QStringList lines = dialogs_->messages[0].split(u'\n');
        QCOMPARE(lines.value(0),
                 u"開けなかったため比較できなかったフォルダーが 22 件あります！！"_s);
        // The heading and an empty line, 20 folders with a path and a reason line each, then an
        // empty line and the line for the remaining two: 44 lines. The size is checked before
        // single lines are indexed.
        QCOMPARE(lines.size(), 2 + 20 * 2 + 2);
        QCOMPARE(lines[1], QString());
        const QString denied = u"　"_s + QString::fromLocal8Bit(std::strerror(EACCES));
        // Which 20 of the 22 are named depends on the order of the walk. Each must be one of the
        // locked folders, and the set's size of 20 shows that none is named twice.
        QSet<QString> named;
        for (int i = 0; i < 20; ++i) {
            QVERIFY2(locked.contains(lines[2 + 2 * i]), qPrintable(lines[2 + 2 * i]));
            named.insert(lines[2 + 2 * i]);
            QCOMPARE(lines[3 + 2 * i], denied);
        }
        QCOMPARE(lines[42], QString());
        QCOMPARE(named.size(), 20);
        QCOMPARE(dialogs_->messages[1],
                 u"開けなかったため比較できなかったフォルダーが 1 件あります！！\n\n"_s +
                     locked[0] + u"\n"_s + denied);
        // The locked folders are counted as gone through, as every folder that was tried.
        QCOMPARE(counters, (QStringList{u"1"_s, u"0"_s, u"0"_s, u"0"_s, u"24"_s, QString()}));
        QCOMPARE(rootCounters, (QStringList{u"0"_s, u"0"_s, u"0"_s, u"0"_s, u"1"_s, QString()}));
    }
#endif
};

// Creates the application object the widgets need and reads the command line. A function name
// given there runs just that test, which RunAsNobody relies on.
QTEST_MAIN(SearchTest)
#include "SearchTest.moc"
