// Search and Swap driven through the real window on real folder trees.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <set>

#include "AppTest.h"
#include "CheckListModel.h"
#include "FolderText.h"
#include "FolderWalk.h"
#include "PlatformSettings.h"
#include "SearchCounts.h"

using namespace Qt::Literals::StringLiterals;
using kes::test::ConfigFolder;
using kes::test::FakeDialogs;
using kes::test::TempTree;

namespace {

constexpr std::int64_t kT = 1'600'000'000;  // a last-write time in 2020

// src: x.txt new, sub/y.txt newer, sub/z.txt equal, old.txt older, Thumbs.db ignored;
// dst: only/w.txt exists only there (new after a swap).
void MakeTrees(TempTree& t) {
    t.File("src/x.txt", "x", kT);
    t.File("src/sub/y.txt", "y", kT + 100);
    t.File("dst/sub/y.txt", "y0", kT);
    t.File("src/sub/z.txt", "z", kT);
    t.File("dst/sub/z.txt", "z", kT);
    t.File("src/old.txt", "o", kT);
    t.File("dst/old.txt", "o2", kT + 100);
    t.File("src/Thumbs.db", "t", kT);
    t.File("dst/only/w.txt", "w", kT);
}

std::multiset<QString> Entries(const MainWindow& w) {
    std::multiset<QString> out;
    const QAbstractItemModel* m = w.CLBCopyFile->model();
    for (int r = 0; r < m->rowCount(); ++r) out.insert(m->index(r, 0).data().toString());
    return out;
}

QStringList Counters(const MainWindow& w) {
    return {w.STxCntNewFl->text(), w.STxCntLarge->text(),  w.STxCntSmall->text(),
            w.STxCntEqual->text(), w.STxCntFolder->text(), w.STxCntResult->text()};
}

struct Commands {
    bool search, change, preset, select, enter, excel, fmDir, toDir, mode, end, list;
    bool operator==(const Commands&) const = default;
};

Commands StateOf(const MainWindow& w) {
    return {w.BtnSearch->isEnabled(), w.BtnChange->isEnabled(),  w.CmbSelect->isEnabled(),
            w.BtnSelect->isEnabled(), w.BtnEnter->isEnabled(),   w.BtnXlsCnv->isEnabled(),
            w.BtnFmDir->isEnabled(),  w.BtnToDir->isEnabled(),   w.RdGCporDl->isEnabled(),
            w.BtnPrgEnd->isEnabled(), w.CLBCopyFile->isEnabled()};
}

const QString kSep = QString(QChar(static_cast<char16_t>(kes::kSep)));

}  // namespace

namespace QTest {
template <>
char* toString(const Commands& c) {
    return qstrdup(QStringLiteral("search=%1 change=%2 preset=%3 select=%4 enter=%5 excel=%6 "
                                  "fmDir=%7 toDir=%8 mode=%9 end=%10 list=%11")
                       .arg(c.search)
                       .arg(c.change)
                       .arg(c.preset)
                       .arg(c.select)
                       .arg(c.enter)
                       .arg(c.excel)
                       .arg(c.fmDir)
                       .arg(c.toDir)
                       .arg(c.mode)
                       .arg(c.end)
                       .arg(c.list)
                       .toUtf8()
                       .constData());
}
}  // namespace QTest

class SearchTest : public QObject {
    Q_OBJECT
  private:
    std::unique_ptr<ConfigFolder> config_;
    std::unique_ptr<FakeDialogs> dialogs_;
    std::unique_ptr<TempTree> tree_;
    std::unique_ptr<MainWindow> w_;

    void Use(const std::string& from, const std::string& to) {
        CopyFileDt.Source = tree_->Path(from);
        CopyFileDt.Destination = tree_->Path(to);
    }

  private slots:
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
    void cleanup() {
        w_.reset();
        tree_.reset();
        dialogs_.reset();
        config_.reset();
    }

    void aSearchThatListsEntries() {
        MainWindow& w = *w_;
        w.CmbSelect->setCurrentIndex(2);
        w.STxCntResult->setText(u"7"_s);
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);

        const std::multiset<QString> want = {u"◎ x.txt"_s, u"○ sub"_s + kSep + u"y.txt"_s};
        QCOMPARE(Entries(w), want);
        QCOMPARE(Counters(w), (QStringList{u"1"_s, u"1"_s, u"1"_s, u"1"_s, u"2"_s, QString()}));
        QCOMPARE(w.StGCopyFile.RowCount(), 4);
        QCOMPARE(w.StGCopyFile.Cells(0, 1), std::string("   1"));
        QCOMPARE(w.StGCopyFile.Cells(1, 1), w.CheckList().Text(0));
        QCOMPARE(w.StGCopyFile.Cells(1, 3), std::string());
        const Commands searched{true, true, true, true, true, true, true, true, true, true, true};
        QCOMPARE(StateOf(w), searched);
        QCOMPARE(w.CmbSelect->currentIndex(), 2);  // the preset keeps its item
        for (std::size_t i = 0; i < w.CheckList().Count(); ++i) QVERIFY(!w.CheckList().Checked(i));
        QVERIFY(dialogs_->messages.isEmpty());
        // The progress window is gone before Search returns, not just hidden.
        QVERIFY(fmAnimate.isNull());
        QCOMPARE(kes::test::LiveProgressWindows(&w), 0);
        QCOMPARE(kes::test::ShownProgressWindows(), 0);
        QCOMPARE(SearchCnt, (kes::SearchCounts{1, 1, 1, 1, 2}));
    }

    void aSearchThatListsNothingKeepsExcelAsBefore() {
        MainWindow& w = *w_;
        Use("src", "src");
        w.BtnSearchClick();
        Commands startUp{true, true, false, false, false, false, true, true, true, true, true};
        QCOMPARE(StateOf(w), startUp);
        QCOMPARE(w.CLBCopyFile->model()->rowCount(), 0);
        QCOMPARE(w.StGCopyFile.RowCount(), 2);
        QCOMPARE(Counters(w), (QStringList{u"0"_s, u"0"_s, u"0"_s, u"4"_s, u"2"_s, QString()}));

        Use("src", "dst");
        w.BtnSearchClick();
        QVERIFY(w.BtnXlsCnv->isEnabled());
        Use("src", "src");
        w.BtnSearchClick();
        Commands afterEntries{true, true, false, false, false, true, true, true, true, true, true};
        QCOMPARE(StateOf(w), afterEntries);
        QCOMPARE(w.StGCopyFile.RowCount(), 2);
        QCOMPARE(w.StGCopyFile.Cells(1, 1), std::string());
    }

    void commandsDuringASearch() {
        MainWindow& w = *w_;
        w.BtnSearchClick();  // Excel enabled by an earlier search
        std::optional<Commands> during;
        QString caption;
        bool progressShown = false;
        QTimer::singleShot(0, &w, [&] {
            during = StateOf(w);
            progressShown = fmAnimate && fmAnimate->isVisible();
            caption = fmAnimate ? fmAnimate->windowTitle() : QString();
        });
        w.BtnSearchClick();
        QVERIFY(during.has_value());
        const Commands locked{false, false, false, false, false, false,
                              false, false, false, true,  true};
        QCOMPARE(*during, locked);
        QVERIFY(progressShown);
        QCOMPARE(caption, u"ファイルの検索処理中！！"_s);
        const Commands searched{true, true, true, true, true, true, true, true, true, true, true};
        QCOMPARE(StateOf(w), searched);
    }

    void aFolderButtonDisabledBeforeTheSearchStaysDisabled() {
        MainWindow& w = *w_;
        w.BtnToDir->setEnabled(false);
        w.BtnSearchClick();
        QVERIFY(!w.BtnToDir->isEnabled());
        QVERIFY(w.BtnFmDir->isEnabled());
    }

    void textTypedIntoTheEditBoxesHasNoEffect() {
        MainWindow& w = *w_;
        w.BtnSearchClick();
        const auto plain = Entries(w);
        w.EdFmData->clear();
        QTest::keyClicks(w.EdFmData, kes::NativeToQt(tree_->Path("dst")));
        w.EdToData->clear();
        QTest::keyClicks(w.EdToData, u"/nowhere"_s);
        QTest::mouseClick(w.BtnSearch, Qt::LeftButton);
        QCOMPARE(Entries(w), plain);
        QCOMPARE(CopyFileDt.Source, tree_->Path("src"));
    }

    void swapListsWhatIsNewerInTheFormerDestination() {
        MainWindow& w = *w_;
        QTest::mouseClick(w.BtnChange, Qt::LeftButton);
        QCOMPARE(CopyFileDt.Source, tree_->Path("dst"));
        QCOMPARE(CopyFileDt.Destination, tree_->Path("src"));
        QCOMPARE(w.EdFmData->text(), kes::NativeToQt(tree_->Path("dst")));
        QCOMPARE(w.EdToData->text(), kes::NativeToQt(tree_->Path("src")));
        const std::multiset<QString> want = {u"○ old.txt"_s, u"◎ only"_s + kSep + u"w.txt"_s};
        QCOMPARE(Entries(w), want);
        QCOMPARE(Counters(w), (QStringList{u"1"_s, u"1"_s, u"1"_s, u"1"_s, u"3"_s, QString()}));
    }

    void swapTwiceGivesThePlainSearch() {
        MainWindow& w = *w_;
        w.BtnSearchClick();
        const auto plain = Entries(w);
        const auto counters = Counters(w);
        const int rows = w.StGCopyFile.RowCount();
        w.BtnChangeClick();
        w.BtnChangeClick();
        QCOMPARE(CopyFileDt.Source, tree_->Path("src"));
        QCOMPARE(CopyFileDt.Destination, tree_->Path("dst"));
        QCOMPARE(Entries(w), plain);
        QCOMPARE(Counters(w), counters);
        QCOMPARE(w.StGCopyFile.RowCount(), rows);
        QCOMPARE(kes::test::LiveProgressWindows(&w), 0);
    }

    void swapWithEqualFolders() {
        MainWindow& w = *w_;
        Use("src", "src");
        w.BtnChangeClick();
        QCOMPARE(CopyFileDt.Source, tree_->Path("src"));
        QCOMPARE(CopyFileDt.Destination, tree_->Path("src"));
        QCOMPARE(w.CLBCopyFile->model()->rowCount(), 0);
        QCOMPARE(Counters(w), (QStringList{u"0"_s, u"0"_s, u"0"_s, u"4"_s, u"2"_s, QString()}));
    }

    void ticksLiveInTheModelAndANewSearchClearsThem() {
        MainWindow& w = *w_;
        w.BtnSearchClick();
        QAbstractItemModel* m = w.CLBCopyFile->model();
        QVERIFY(m->flags(m->index(1, 0)) & Qt::ItemIsUserCheckable);
        QVERIFY(m->setData(m->index(1, 0), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(w.CheckList().Checked(1));
        QCOMPARE(m->index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        w.BtnSearchClick();
        QVERIFY(!w.CheckList().Checked(1));
        QCOMPARE(m->index(1, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
    }

    void endDuringASearchStopsTheWalkAndCloses() {
        MainWindow& w = *w_;
        for (int i = 0; i < 6; ++i) tree_->File("deep/s" + std::to_string(i) + "/f.txt", "f", kT);
        Use("deep", "none");
        // End is pressed in the first pump, after the first subfolder has been finished.
        QTimer::singleShot(0, &w, [&] { QTest::mouseClick(w.BtnPrgEnd, Qt::LeftButton); });
        w.BtnSearchClick();
        QVERIFY(PrgEndFlag);
        QVERIFY(!w.isVisible());
        QCOMPARE(w.CLBCopyFile->model()->rowCount(), 1);
        QCOMPARE(w.STxCntFolder->text(), u"2"_s);  // that subfolder and the root
        QCOMPARE(kes::test::LiveProgressWindows(&w), 0);
        kes::StoredSettings stored;
        QVERIFY(kes::ReadStoredSettings("Kestrune", stored, kes::PlatformSettings()));
        QCOMPARE(stored.Source, tree_->Path("deep"));
        QVERIFY(dialogs_->messages.isEmpty());
    }

    void theLimitMessageIsShownOnceOverTheWindow() {
        MainWindow& w = *w_;
        TempTree big;
        for (const char* sub : {"a", "b"})
            for (int i = 0; i < 5001; ++i)
                big.File(std::string(sub) + "/f" + std::to_string(i), "", kT);
        big.File("root.txt", "", kT);
        big.File("c/later.txt", "", kT);
        CopyFileDt.Source = big.Root();
        CopyFileDt.Destination = big.Path("missing");
        int progressAtMessage = -1;
        dialogs_->onMessage = [&](const QString&) {
            progressAtMessage = kes::test::ShownProgressWindows();
        };
        w.BtnSearchClick();
        QCOMPARE(
            dialogs_->messages,
            QStringList{u"検索対象結果が、１０，０００件を\n\n超えた為、途中終了しました！！"_s});
        QCOMPARE(dialogs_->parents.value(0), &w);
        QCOMPARE(progressAtMessage, 1);
        QVERIFY(OverFlag);
        // Both big folders are listed whole, and the root's own file after the message.
        const int rows = w.CLBCopyFile->model()->rowCount();
        QVERIFY(rows >= 10003);
        QCOMPARE(rows, w.STxCntNewFl->text().toInt());
        QVERIFY(Entries(w).count(u"◎ root.txt"_s) == 1);
        QCOMPARE(w.StGCopyFile.RowCount(), rows + 2);
        QVERIFY(w.BtnSelect->isEnabled());
        QCOMPARE(kes::test::ShownProgressWindows(), 0);
    }
};

QTEST_MAIN(SearchTest)
#include "SearchTest.moc"
