/*
 * Serves a list of ticked entries, held by reference, to Qt views as a flat, one-column model.
 * Nothing is copied: data() and setData() go straight to the list, while shown_ holds the row
 * count last announced. Entries added to the list stay out of the view's sight until Sync() raises
 * that count.
 */
#include "CheckListModel.h"

#include <algorithm>
#include <limits>

namespace kes {

CheckListModel::CheckListModel(TickedList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list), shown_(0) {
    Sync();
}

QModelIndex CheckListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || row >= shown_ || column != 0 || parent.isValid()) return {};
    return createIndex(row, 0);
}

int CheckListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

QVariant CheckListModel::data(const QModelIndex& index, int role) const {
    // Bounded by shown_, not by the list's own count, which can run ahead of it between two calls
    // of Sync().
    if (!index.isValid() || index.row() >= shown_) return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return QString::fromStdString(list_.Text(row));
        case Qt::CheckStateRole:
            return list_.Checked(row) ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
    }
}

bool CheckListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= shown_) return false;
    list_.SetChecked(static_cast<std::size_t>(index.row()),
                     value.value<Qt::CheckState>() == Qt::Checked);
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags CheckListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void CheckListModel::Sync() {
    // A view counts rows in int; entries past that are never shown.
    const int count =
        static_cast<int>(std::min<std::size_t>(list_.Count(), std::numeric_limits<int>::max()));
    if (count == shown_) return;
    if (count < shown_) {
        // Emptied behind the model's back: start over.
        beginResetModel();
        shown_ = count;
        endResetModel();
        return;
    }
    // Qt wants the first and last new row, both inclusive, before the count changes: going from 3
    // rows to 5 announces rows 3 to 4.
    beginInsertRows(QModelIndex(), shown_, count - 1);
    shown_ = count;
    endInsertRows();
}

void CheckListModel::Reset() {
    beginResetModel();
    list_.Clear();
    shown_ = 0;
    endResetModel();
}

void CheckListModel::TicksChanged() {
    // With no rows, shown_ - 1 would be -1 and index() would return an invalid index.
    if (shown_ > 0) emit dataChanged(index(0), index(shown_ - 1), {Qt::CheckStateRole});
}

}  // namespace kes
