#include "DirTreeModel.h"

#include <QApplication>
#include <QIcon>
#include <QPromise>
#include <QStyle>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>

#include "Drives.h"
#include "FolderText.h"

namespace kes {

namespace {

// A batch goes to the window when it is this large or this old, so that a fast
// folder is not announced name by name and a slow one still shows what it has.
constexpr std::size_t kBatchSize = 256;
constexpr auto kBatchAge = std::chrono::milliseconds(100);

// Listings get a pool of their own that nothing ever waits for. A folder on a hung
// network share can hold its thread for minutes: that must hold up neither the next
// listing nor the program's end, and the application waits for its global pool when
// it ends. The pool is therefore never destroyed; a listing still stuck then ends with
// the process. Threads are made only when listings are asked for.
QThreadPool& ListingPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(64);
        return p;
    }();
    return *pool;
}

// Runs on a pool thread. It holds nothing of the model: it only fills the promise,
// whose batches reach the model through its watcher on the window's thread.
void ListInBatches(QPromise<std::vector<NString>>& promise, const NString& folder) {
    std::vector<NString> batch;
    auto last = std::chrono::steady_clock::now();
    // A folder that stops being readable half way keeps what was listed.
    (void)ListSubfolders(folder, [&](NString&& name) {
        if (promise.isCanceled()) return false;
        batch.push_back(std::move(name));
        auto now = std::chrono::steady_clock::now();
        if (batch.size() >= kBatchSize || now - last >= kBatchAge) {
            promise.addResult(std::move(batch));
            batch.clear();
            last = now;
        }
        return true;
    });
    if (!batch.empty()) promise.addResult(std::move(batch));
}

}  // namespace

DirTreeModel::DirTreeModel(QObject* parent) : QAbstractListModel(parent) {}

DirTreeModel::~DirTreeModel() {
    StopLoad();
}

// The listing is told to stop and forgotten; what it still reports goes nowhere.
void DirTreeModel::StopLoad() {
    if (!listing_) return;
    listing_->disconnect(this);
    listing_->cancel();
    listing_->deleteLater();
    listing_ = nullptr;
    loading_ = false;
}

void DirTreeModel::SetFolder(const NString& root, const NString& folder) {
    StopLoad();
    beginResetModel();
    folder_ = folder;
    chain_.clear();
    chainText_.clear();
    subs_.clear();
    // Up from the folder to the root; a folder outside the root gets its whole path.
    for (NString p = folder; !p.empty(); p = ParentFolder(p)) {
        chain_.push_back(p);
        if (p == root) break;
    }
    std::reverse(chain_.begin(), chain_.end());
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (i == 0) {
            chainText_.push_back(NativeToQt(chain_[0]));
            continue;
        }
        const NString& parent = chain_[i - 1];
        std::size_t skip = parent.size() + (parent.back() == kSep ? 0 : 1);
        chainText_.push_back(NativeToQt(NStringView(chain_[i]).substr(skip)));
    }
    endResetModel();
    StartLoad();
}

void DirTreeModel::StartLoad() {
    listing_ = new QFutureWatcher<Batch>(this);
    connect(listing_, &QFutureWatcherBase::resultsReadyAt, this, &DirTreeModel::TakeBatches);
    connect(listing_, &QFutureWatcherBase::finished, this, &DirTreeModel::FinishLoad);
    loading_ = true;
    listing_->setFuture(QtConcurrent::run(&ListingPool(), ListInBatches, folder_));
}

void DirTreeModel::TakeBatches(int first, int end) {
    for (int i = first; i < end; ++i) {
        Batch names = listing_->future().resultAt(i);
        if (names.empty()) continue;
        const int row = rowCount();
        beginInsertRows({}, row, row + static_cast<int>(names.size()) - 1);
        for (auto& n : names) {
            QString text = NativeToQt(n);
            subs_.push_back({std::move(n), std::move(text)});
        }
        endInsertRows();
    }
}

void DirTreeModel::FinishLoad() {
    SortSubs();
    // Inside the watcher's own signal: it goes once the signal has returned.
    listing_->disconnect(this);
    listing_->deleteLater();
    listing_ = nullptr;
    loading_ = false;
    emit LoadFinished();
}

// The names arrive in the file system's order; once all are in they are sorted like
// a file manager does, ignoring case, and rows that are selected stay selected.
void DirTreeModel::SortSubs() {
    if (subs_.size() < 2) return;
    std::vector<std::size_t> order(subs_.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int c = subs_[a].Text.compare(subs_[b].Text, Qt::CaseInsensitive);
        if (c != 0) return c < 0;
        return subs_[a].Name < subs_[b].Name;
    });
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const int base = static_cast<int>(chain_.size());
    std::vector<int> newRow(subs_.size());
    std::vector<Sub> sorted;
    sorted.reserve(subs_.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        newRow[order[i]] = base + static_cast<int>(i);
        sorted.push_back(std::move(subs_[order[i]]));
    }
    subs_ = std::move(sorted);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& idx : before) {
        int row = idx.row();
        after.push_back(row >= base ? index(newRow[static_cast<std::size_t>(row - base)])
                                    : index(row));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

NString DirTreeModel::PathOf(int row) const {
    if (row < 0) return {};
    const auto r = static_cast<std::size_t>(row);
    if (r < chain_.size()) return chain_[r];
    if (r - chain_.size() < subs_.size()) return ChildPath(folder_, subs_[r - chain_.size()].Name);
    return {};
}

int DirTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(chain_.size() + subs_.size());
}

QVariant DirTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto r = static_cast<std::size_t>(index.row());
    const bool onPath = r < chain_.size();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            if (role == Qt::ToolTipRole) return NativeToQt(PathOf(index.row()));
            return onPath ? chainText_[r] : subs_[r - chain_.size()].Text;
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(onPath ? QStyle::SP_DirOpenIcon
                                                              : QStyle::SP_DirClosedIcon);
        case DepthRole:
            return onPath ? static_cast<int>(r) : static_cast<int>(chain_.size());
        default:
            return {};
    }
}

}  // namespace kes
