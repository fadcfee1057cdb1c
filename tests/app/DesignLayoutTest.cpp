// The designed-geometry layout: each widget at its designed rectangle, moved or
// stretched by its anchors when the window is larger or smaller than designed.
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "DesignLayout.h"
#include "MainWindow.h"

using kes::DesignLayout;
using namespace Qt::Literals::StringLiterals;
using kes::MainWindow;

namespace {

constexpr QSize kDesign{300, 200};
constexpr QRect kRect{40, 50, 60, 25};

}  // namespace

class DesignLayoutTest : public QObject {
    Q_OBJECT
  private slots:
    void anchors_data() {
        QTest::addColumn<unsigned>("anchors");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QRect>("want");
        const QSize larger(370, 245), smaller(250, 180);
        const struct {
            const char* name;
            unsigned anchors;
            QRect atLarger, atSmaller;
        } cases[] = {
            {"fixed", DesignLayout::Fixed, kRect, kRect},
            {"right", DesignLayout::MoveRight, {110, 50, 60, 25}, {-10, 50, 60, 25}},
            {"down", DesignLayout::MoveDown, {40, 95, 60, 25}, {40, 30, 60, 25}},
            {"wide", DesignLayout::StretchX, {40, 50, 130, 25}, {40, 50, 10, 25}},
            {"tall", DesignLayout::StretchY, {40, 50, 60, 70}, {40, 50, 60, 5}},
            {"both ways",
             DesignLayout::StretchX | DesignLayout::StretchY,
             {40, 50, 130, 70},
             {40, 50, 10, 5}},
            {"wide, at the bottom",
             DesignLayout::StretchX | DesignLayout::MoveDown,
             {40, 95, 130, 25},
             {40, 30, 10, 25}},
        };
        for (const auto& c : cases) {
            QTest::addRow("%s, designed", c.name) << c.anchors << kDesign << kRect;
            QTest::addRow("%s, larger", c.name) << c.anchors << larger << c.atLarger;
            QTest::addRow("%s, smaller", c.name) << c.anchors << smaller << c.atSmaller;
        }
    }

    // A push button, whose size policy would keep it at its size hint's height in a
    // layout item, still gets the exact designed rectangle.
    void anchors() {
        QFETCH(unsigned, anchors);
        QFETCH(QSize, client);
        QFETCH(QRect, want);
        QWidget window;
        auto* layout = new DesignLayout(&window, kDesign);
        auto* button = new QPushButton(u"x"_s, &window);
        layout->Add(button, kRect, anchors);
        window.resize(kDesign);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(client);
        QTRY_COMPARE(window.size(), client);
        QCOMPARE(button->geometry(), want);
        QCOMPARE(layout->Placed(kRect, anchors, client), want);
    }

    // A hidden window is not laid out: its controls stand at their designed places
    // from the start.
    void placedBeforeTheFirstShow() {
        QWidget window;
        auto* layout = new DesignLayout(&window, kDesign);
        auto* label = new QLabel(&window);
        layout->Add(label, kRect, DesignLayout::MoveRight);
        QCOMPARE(label->geometry(), kRect);
    }

    // The window's own minimum stays the only one: the layout asks for none, and the
    // size hint is the designed size.
    void leavesTheMinimumToTheWindow() {
        QWidget window;
        auto* layout = new DesignLayout(&window, kDesign);
        layout->Add(new QLabel(&window), kRect, DesignLayout::StretchX);
        window.setMinimumSize(120, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.minimumSize(), QSize(120, 80));
        QCOMPARE(window.sizeHint(), kDesign);
        window.resize(120, 80);
        QTRY_COMPARE(window.size(), QSize(120, 80));
    }

    // The main window keeps its designed geometry and anchors: the list grows both
    // ways, the second "参 照" moves right, the counters and Excel move down.
    void mainWindowResized() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.resize(MainWindow::kDesignWidth + 100, MainWindow::kDesignHeight + 40);
        QTRY_COMPARE(w.size(), QSize(590, 606));
        const struct {
            const char* name;
            QRect want;
        } controls[] = {
            {"STxFmDir", {6, 5, 73, 21}},         {"EdFmData", {82, 4, 442, 24}},
            {"BtnToDir", {528, 31, 53, 25}},      {"BtnSearch", {135, 70, 49, 25}},
            {"CLBCopyFile", {6, 112, 578, 436}},  {"LblRsltCnt", {26, 556, 384, 16}},
            {"STxCntResult", {358, 576, 57, 20}}, {"BtnXlsCnv", {424, 564, 53, 25}},
        };
        for (const auto& c : controls) {
            const QWidget* control = w.findChild<QWidget*>(QString::fromLatin1(c.name));
            QVERIFY2(control, c.name);
            QCOMPARE(control->geometry(), c.want);
        }
    }
};

QTEST_MAIN(DesignLayoutTest)
#include "DesignLayoutTest.moc"
