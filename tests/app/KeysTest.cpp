// Keys and Qt's own texts: Enter and Return press the focused button as Space does;
// message boxes speak Japanese.
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "AppTest.h"
#include "Translation.h"

using namespace Qt::Literals::StringLiterals;
using kes::MainWindow;
using kes::test::ConfigFolder;
using kes::test::Control;
using kes::test::Searched;

class KeysTest : public QObject {
    Q_OBJECT
  private slots:
    void everyButtonTakesEnterAsSpace_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter (keypad)") << int(Qt::Key_Enter);
    }

    void everyButtonTakesEnterAsSpace() {
        QFETCH(int, key);
        ConfigFolder config;
        MainWindow w;
        const QList<QPushButton*> buttons = w.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 8);
        for (QPushButton* b : buttons) {
            // The commands themselves are tested elsewhere; here only whether the key presses.
            QObject::disconnect(b, &QPushButton::clicked, nullptr, nullptr);
            b->setEnabled(true);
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
            return box.button(b)->text().remove(u'&');
        };
        QVERIFY2(text(QMessageBox::Yes).startsWith(u"はい"_s), qPrintable(text(QMessageBox::Yes)));
        QVERIFY2(text(QMessageBox::No).startsWith(u"いいえ"_s), qPrintable(text(QMessageBox::No)));
        QVERIFY2(text(QMessageBox::Ok).startsWith(u"OK"_s), qPrintable(text(QMessageBox::Ok)));
    }

    // The delete confirmation as the user meets it: the real box, Qt's Japanese
    // buttons, "いいえ" first in focus; いいえ keeps the file, はい deletes it.
    void theDeleteConfirmationReadsHaiAndIie() {
        QVERIFY(kes::InstallQtTranslation(*qApp));
        kes::test::TempTree tree;
        tree.File("src/a.txt", "a", 1'700'000'000);
        tree.Dir("dst");
        ConfigFolder config;
        MainWindow w;
        w.SetFolders(tree.Path("src"), tree.Path("dst"));
        QVERIFY(Searched(w));
        Control<QComboBox>(w, "CmbSelect")->setCurrentIndex(0);
        w.onSelectClicked();
        w.SetModeIndex(1);

        for (const bool yes : {false, true}) {
            QString text, focused;
            QStringList buttons;
            QTimer::singleShot(0, &w, [&] { Answer(yes, text, buttons, focused); });
            QVERIFY(kes::test::ExecuteAndWait(w));
            QCOMPARE(text, u"選択したファイルを削除しますか？？"_s);
            QCOMPARE(buttons, (QStringList{u"はい(Y)"_s, u"いいえ(N)"_s}));  // Alt+Y, Alt+N
            QCOMPARE(focused, u"いいえ(N)"_s);
            QCOMPARE(tree.Exists("src/a.txt"), !yes);
        }
    }

  private:
    // Reads the box that is up, then presses one of its buttons (polling, since the
    // box is shown from inside the click).
    static void Answer(bool yes, QString& text, QStringList& buttons, QString& focused) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, [&, yes] { Answer(yes, text, buttons, focused); });
            return;
        }
        text = box->text();
        for (QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::No})
            if (QAbstractButton* button = box->button(b)) buttons << button->text().remove(u'&');
        if (auto* def = box->defaultButton()) focused = def->text().remove(u'&');
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    }
};

QTEST_MAIN(KeysTest)
#include "KeysTest.moc"
