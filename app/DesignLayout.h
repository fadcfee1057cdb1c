// Places each widget at its designed rectangle, moved or stretched with the window by
// the edges it is anchored to, as the forms were drawn at one design size.
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <QSize>

namespace kes {

class DesignLayout final : public QLayout {
  public:
    // What a widget does when its window is larger or smaller than designed.
    enum Anchor : unsigned {
        Fixed = 0,
        MoveRight = 1,  // keeps its distance to the right edge
        MoveDown = 2,   // keeps its distance to the bottom edge
        StretchX = 4,   // keeps its distances to both sides
        StretchY = 8,   // keeps its distances to the top and the bottom
    };

    DesignLayout(QWidget* parent, QSize designSize);
    ~DesignLayout() override;

    // Puts `widget` at `design` now, and from now on wherever its anchors take it.
    void Add(QWidget* widget, QRect design, unsigned anchors = Fixed);
    // Where `design` lies with the anchors in a client area of `client`.
    QRect Placed(QRect design, unsigned anchors, QSize client) const;

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    void setGeometry(const QRect& rect) override;
    // The designed size; the window keeps its own minimum, so the layout asks for none.
    QSize sizeHint() const override;
    QSize minimumSize() const override;

  private:
    struct Placement {
        QLayoutItem* Item;
        QRect Design;
        unsigned Anchors;
    };
    QList<Placement> items_;
    QSize design_;
};

}  // namespace kes
