// The list model behind CLBCopyFile: rows are the entries of the core's check list,
// with their ticks, announced to the view in batches so a million rows stay cheap.
#pragma once

#include <QAbstractListModel>

#include "EntryList.h"

namespace kes {

class CheckListModel final : public QAbstractListModel {
    Q_OBJECT
  public:
    explicit CheckListModel(TickedList& list, QObject* parent = nullptr);

    // The view asks for the index of every row on each layout: made here without the
    // two virtual calls of the base class's bounds check.
    QModelIndex index(int row, int column = 0,
                      const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Announces the entries added to the list since the last call as one batch of rows.
    // Called before every pump of the message queue and when a command ends.
    void Sync();
    // Empties the list, ticks included, and the view with it.
    void Reset();
    // Tells the view that ticks changed outside the model (a preset, a run).
    void TicksChanged();

  private:
    TickedList& list_;
    int shown_ = 0;  // rows the view knows of
};

}  // namespace kes
