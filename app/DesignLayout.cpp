// Designed rectangles and anchors: the geometry of the main window and the picker.
#include "DesignLayout.h"

#include <QWidget>

namespace kes {

DesignLayout::DesignLayout(QWidget* parent, QSize designSize)
    : QLayout(parent), design_(designSize) {
    setContentsMargins(0, 0, 0, 0);
    // The windows set their minimum size themselves, from their outer size.
    setSizeConstraint(QLayout::SetNoConstraint);
}

DesignLayout::~DesignLayout() {
    for (const Placement& p : items_) delete p.Item;
}

void DesignLayout::Add(QWidget* widget, QRect design, unsigned anchors) {
    addChildWidget(widget);
    items_.append({new QWidgetItem(widget), design, anchors});
    // In place before the layout is first activated, as a hidden window is not laid out.
    widget->setGeometry(design);
    invalidate();
}

QRect DesignLayout::Placed(QRect design, unsigned anchors, QSize client) const {
    const int dw = client.width() - design_.width();
    const int dh = client.height() - design_.height();
    QRect r = design;
    if (anchors & MoveRight) r.translate(dw, 0);
    if (anchors & MoveDown) r.translate(0, dh);
    if (anchors & StretchX) r.setWidth(r.width() + dw);
    if (anchors & StretchY) r.setHeight(r.height() + dh);
    return r;
}

void DesignLayout::addItem(QLayoutItem* item) {
    items_.append({item, item->geometry(), Fixed});
}

QLayoutItem* DesignLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index].Item : nullptr;
}

QLayoutItem* DesignLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    return items_.takeAt(index).Item;
}

int DesignLayout::count() const {
    return static_cast<int>(items_.size());
}

void DesignLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // The widget itself, not the item: an item would bound the rectangle by the widget's
    // size hint and policy, and the designed rectangles are exact.
    for (const Placement& p : items_) {
        if (QWidget* w = p.Item->widget())
            w->setGeometry(Placed(p.Design, p.Anchors, rect.size()).translated(rect.topLeft()));
        else
            p.Item->setGeometry(
                Placed(p.Design, p.Anchors, rect.size()).translated(rect.topLeft()));
    }
}

QSize DesignLayout::sizeHint() const {
    return design_;
}

QSize DesignLayout::minimumSize() const {
    return {0, 0};
}

}  // namespace kes
