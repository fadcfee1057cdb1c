// Keys and Qt's own texts: Enter and Return press the focused button as Space does;
// message boxes speak Japanese.
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "AppTest.h"
#include "Translation.h"

using namespace Qt::Literals::StringLiterals;
using kes::test::ConfigFolder;

// Builds a TfmKestrune for each key and presses every push button in it with that key, then checks
// the texts of a message box's standard buttons once Qt's translation is installed.
class KeysTest : public QObject {
    Q_OBJECT
  private slots:
    void everyButtonTakesEnterAsSpace_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter);
    }

    // Runs once per row of the _data slot, so each key meets a new window, untouched by the
    // previous key's disconnects.
    void everyButtonTakesEnterAsSpace() {
        QFETCH(int, key);
        ConfigFolder config;
        TfmKestrune w;
        const QList<QPushButton*> buttons = w.findChildren<QPushButton*>();
        // Without the exact count, a search that found no buttons would pass with the loop never
        // entered.
        QCOMPARE(buttons.size(), 8);
        for (QPushButton* b : buttons) {
            // The commands themselves are tested elsewhere; here only whether the key presses.
            QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
            // A disabled widget ignores key events, so no click would be counted.
            b->setEnabled(true);
            // Created after the disconnect, which would have cut the spy off too.
            QSignalSpy clicked(b, &QPushButton::clicked);
            QTest::keyClick(b, Qt::Key(key));
            QVERIFY2(clicked.count() == 1, qPrintable(b->objectName()));
        }
    }

    void messageBoxButtonsAreJapanese() {
        QVERIFY(kes::InstallQtTranslation(*qApp));
        QMessageBox box(QMessageBox::Warning, QString(), u"x"_s,
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok);
        const auto text = [&](QMessageBox::StandardButton b) {
            // Drops the mnemonic mark: "はい(&Y)" becomes "はい(Y)", hence startsWith below.
            return box.button(b)->text().remove(u'&');
        };
        QVERIFY2(text(QMessageBox::Yes).startsWith(u"はい"_s), qPrintable(text(QMessageBox::Yes)));
        QVERIFY2(text(QMessageBox::No).startsWith(u"いいえ"_s), qPrintable(text(QMessageBox::No)));
        QVERIFY2(text(QMessageBox::Ok).startsWith(u"OK"_s), qPrintable(text(QMessageBox::Ok)));
    }
};

QTEST_MAIN(KeysTest)
#include "test_keys.moc"
