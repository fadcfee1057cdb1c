// The check list model: entries and ticks of the core's list, rows announced in batches.
#include <QSignalSpy>
#include <QtTest>
#include <initializer_list>

#include "CheckListModel.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// The name is copied without its terminating zero. Stamp and remaining fields stay zero or empty,
// as these tests read back only name, mark and tick.
void Add(kes::TickedList& list, const char* name, kes::EntryMark mark = kes::EntryMark::New) {
    list.Add(mark, {}, kes::NString(name, name + std::strlen(name)), kes::FileStamp::FromLocal(0),
             {});
}

// New entries of these names, in order.
void Add(kes::TickedList& list, std::initializer_list<const char*> names) {
    for (const char* name : names) Add(list, name);
}

}  // namespace

// Each test declares the list before the model, so the list outlives the model that refers to it.
// A change made directly in the list reaches views only through a later call on the model: Sync
// for entries, TicksChanged for ticks.
class CheckListModelTest : public QObject {
    Q_OBJECT
  private slots:
    void rowsAreAnnouncedOnlyBySync() {
        kes::TickedList list;
        kes::CheckListModel model(list);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        Add(list, {"a", "b", "c"});
        // The list already holds three entries here: rowCount gives the rows announced so far, not
        // the list's count.
        QCOMPARE(model.rowCount(), 0);
        model.Sync();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(inserted.size(), 1);
        // Arguments 1 and 2 of rowsInserted are the first and last new row, both inclusive, so
        // three entries give 0 and 2.
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), 2);
        // With nothing new, Sync must stay silent, as an empty insertion would be an invalid row
        // range.
        model.Sync();
        QCOMPARE(inserted.size(), 1);
        Add(list, "d", kes::EntryMark::Newer);
        Add(list, "e");
        model.Sync();
        QCOMPARE(inserted.size(), 2);
        // Three rows were known, so the second batch of two spans rows 3 to 4.
        QCOMPARE(inserted[1][1].toInt(), 3);
        QCOMPARE(inserted[1][2].toInt(), 4);
        QCOMPARE(model.index(3).data().toString(), u"○ d"_s);
        QCOMPARE(model.index(0).data().toString(), u"◎ a"_s);
    }

    void ticksAreKeptInTheList() {
        kes::TickedList list;
        kes::CheckListModel model(list);
        Add(list, {"a", "b"});
        model.Sync();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QVERIFY(model.flags(model.index(0)).testFlag(Qt::ItemIsUserCheckable));
        QVERIFY(model.setData(model.index(1), Qt::Checked, Qt::CheckStateRole));
        QVERIFY(list.Checked(1));
        QVERIFY(!list.Checked(0));
        // setData announces its own change, so no TicksChanged is needed after it.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!model.setData(model.index(0), u"text"_s, Qt::EditRole));
        list.SetChecked(0, true);
        model.TicksChanged();
        QCOMPARE(changed.size(), 2);
        QCOMPARE(model.index(0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        QVERIFY(model.setData(model.index(0), Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!list.Checked(0));
    }

    void resetEmptiesListAndTicks() {
        kes::TickedList list;
        kes::CheckListModel model(list);
        Add(list, "a");
        model.Sync();
        // Row 0 is ticked so that the check after the refill can show that a new row 0 does not
        // inherit the tick.
        list.SetChecked(0, true);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.Reset();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(list.Count(), std::size_t{0});
        Add(list, "b");
        model.Sync();
        QVERIFY(!list.Checked(0));
        QCOMPARE(model.index(0).data().toString(), u"◎ b"_s);
    }

    void aListEmptiedBehindTheModelStartsOver() {
        kes::TickedList list;
        kes::CheckListModel model(list);
        Add(list, {"a", "b"});
        model.Sync();
        list.Clear();
        Add(list, "c");
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // The model still counts two rows while the list holds one, so Sync has to reset instead
        // of appending.
        model.Sync();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0).data().toString(), u"◎ c"_s);
    }
};

QTEST_MAIN(CheckListModelTest)
#include "CheckListModelTest.moc"
