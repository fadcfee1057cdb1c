// The rows of the folder list: the path from a drive's root down to the open folder,
// then that folder's subfolders, which a pool thread lists in batches so that a
// huge or slow folder never blocks the window.
#pragma once

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QString>
#include <vector>

#include "NativeString.h"

namespace kes {

class DirTreeModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // Indentation level of a row: 0 for the root, one more per folder below it.
    static constexpr int DepthRole = Qt::UserRole + 1;

    explicit DirTreeModel(QObject* parent = nullptr);
    ~DirTreeModel() override;

    // Shows the path from `root` down to `folder` and starts listing the subfolders
    // of `folder`. `folder` is `root` or lies below it; both as TrimFolder gives them.
    void SetFolder(const NString& root, const NString& folder);

    const NString& Folder() const { return folder_; }
    // The row of the open folder, the last of the path rows; -1 when nothing is shown.
    int FolderRow() const { return static_cast<int>(chain_.size()) - 1; }
    // The full path that a row stands for.
    NString PathOf(int row) const;
    bool IsLoading() const { return loading_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  signals:
    // The subfolders of the open folder are all listed and sorted.
    void LoadFinished();

  private:
    struct Sub {
        NString Name;
        QString Text;
    };

    using Batch = std::vector<NString>;

    void StartLoad();
    void StopLoad();
    void TakeBatches(int first, int end);
    void FinishLoad();
    void SortSubs();

    NString folder_;
    std::vector<NString> chain_;  // full paths, root first
    std::vector<QString> chainText_;
    std::vector<Sub> subs_;
    // Reports the batches of the listing under way; nullptr when none runs.
    QFutureWatcher<Batch>* listing_ = nullptr;
    bool loading_ = false;
};

}  // namespace kes
