#include "DirTreeModel.h"

#include <QApplication>
#include <QIcon>
#include <QStyle>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <string>
#include <system_error>
#include <thread>

#include "Drives.h"
#include "FolderText.h"

namespace kes {

// Shared by the model and one worker. The worker may outlive the model (a folder on
// a hung network share can block it for a long time), so it is detached and posts
// only while `Receiver` is set.
struct DirTreeModel::Loader {
    std::mutex Lock;
    DirTreeModel* Receiver = nullptr;
    std::atomic<bool> Cancel{false};
    // Tells the batches of this listing from those of earlier ones still queued.
    std::uint64_t Generation = 0;
};

namespace {

// A batch goes to the window when it is this large or this old, so that a fast
// folder is not announced name by name and a slow one still shows what it has.
constexpr std::size_t kBatchSize = 256;
constexpr auto kBatchAge = std::chrono::milliseconds(100);

// Runs on the worker thread.
void ListInBatches(std::shared_ptr<DirTreeModel::Loader> loader, NString folder,
                   void (*post)(DirTreeModel::Loader*, std::vector<NString>&&, bool)) {
    std::vector<NString> batch;
    auto last = std::chrono::steady_clock::now();
    // A folder that stops being readable half way keeps what was listed.
    ListSubfolders(folder, [&](NString&& name) {
        if (loader->Cancel.load(std::memory_order_relaxed)) return false;
        batch.push_back(std::move(name));
        auto now = std::chrono::steady_clock::now();
        if (batch.size() >= kBatchSize || now - last >= kBatchAge) {
            post(loader.get(), std::move(batch), false);
            batch.clear();
            last = now;
        }
        return true;
    });
    post(loader.get(), std::move(batch), true);
}

}  // namespace

DirTreeModel::DirTreeModel(QObject* parent) : QAbstractListModel(parent) {}

DirTreeModel::~DirTreeModel() {
    StopLoad();
}

void DirTreeModel::StopLoad() {
    if (!loader_) return;
    loader_->Cancel = true;
    std::lock_guard<std::mutex> lock(loader_->Lock);
    loader_->Receiver = nullptr;
    loader_.reset();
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
    loader_ = std::make_shared<Loader>();
    loader_->Receiver = this;
    loader_->Generation = ++generation_;
    loading_ = true;
    auto post = [](Loader* loader, std::vector<NString>&& names, bool done) {
        std::lock_guard<std::mutex> lock(loader->Lock);
        DirTreeModel* model = loader->Receiver;
        if (!model) return;
        // Queued to the model's thread; Qt drops the call if the model is gone first.
        QMetaObject::invokeMethod(
            model,
            [model, generation = loader->Generation, names = std::move(names), done]() mutable {
                model->TakeBatch(generation, names, done);
            },
            Qt::QueuedConnection);
    };
    try {
        std::thread(ListInBatches, loader_, folder_, +post).detach();
    } catch (const std::system_error&) {
        // No thread to be had: list here. It blocks a while, but the list is complete.
        ListInBatches(loader_, folder_, +post);
    }
}

void DirTreeModel::TakeBatch(std::uint64_t generation, std::vector<NString>& names, bool done) {
    if (!loader_ || generation != loader_->Generation) return;  // a folder no longer open
    if (!names.empty()) {
        const int first = rowCount();
        beginInsertRows({}, first, first + static_cast<int>(names.size()) - 1);
        for (auto& n : names) {
            QString text = NativeToQt(n);
            subs_.push_back({std::move(n), std::move(text)});
        }
        endInsertRows();
    }
    if (done) {
        SortSubs();
        loader_.reset();
        loading_ = false;
        emit LoadFinished();
    }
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
