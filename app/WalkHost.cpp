// The walk's progress collected for the main window.
#include "WalkHost.h"

#include <algorithm>
#include <utility>

namespace kes {

// Counts keeps its old value; Counted tells whether it means anything.
void WalkHost::Batch::Clear() {
    Rows.clear();
    Chars.clear();
    Counted = false;
}

// The two texts lie back to back in Chars. With At 10, a folder of 3 characters and a name of 5,
// the name starts at 13 and the next row at 18.
void WalkHost::Listed(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                      FileStamp dst) {
    std::lock_guard<std::mutex> lock(mu_);
    Row row;
    row.Src = src;
    row.Dst = dst;
    row.At = told_.Chars.size();
    row.FolderLen = static_cast<std::uint32_t>(folder.size());
    row.NameLen = static_cast<std::uint32_t>(name.size());
    row.Mark = mark;
    // Reading the flag also resets it, so it marks only the next row listed.
    row.Folds = std::exchange(nextFolds_, false);
    told_.Chars.append(folder);
    told_.Chars.append(name);
    told_.Rows.push_back(row);
}

void WalkHost::FoldsOntoEarlier() {
    nextFolds_ = true;
}

void WalkHost::Counted(const SearchCounts& counts) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        told_.Counts = counts;
        told_.Counted = true;
    }
    // Called after the lock is released, so a slow tap does not hold up the window's take.
    if (tap_) tap_(counts);
}

void WalkHost::LimitReached() {
    std::lock_guard<std::mutex> lock(mu_);
    limitMet_ = true;
}

bool WalkHost::LimitMet() {
    std::lock_guard<std::mutex> lock(mu_);
    return limitMet_;
}

bool WalkHost::TakeInto(TickedList& list, ResultGrid& grid, SearchCounts& counts, Take how,
                        std::size_t most) {
    bool counted = false;
    // A new batch is swapped in only when the last one is used up, which keeps the rows in the
    // order told.
    if (!RowsLeft()) {
        taken_.Clear();
        takenAt_ = 0;
        std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
        if (how == Take::All)
            lock.lock();
        else if (!lock.try_lock())
            return false;
        std::swap(told_, taken_);
        lock.unlock();
        counted = taken_.Counted;
        // Counters are handed over at the swap, so later takes from the same batch return false.
        if (counted) counts = taken_.Counts;
    }
    const NStringView chars(taken_.Chars);
    // Comparing the remainder avoids overflow when most is huge. With 40000 rows and most 16384,
    // three takes append 16384, 16384 and 7232.
    const std::size_t end =
        taken_.Rows.size() - takenAt_ > most ? takenAt_ + most : taken_.Rows.size();
    for (; takenAt_ < end; ++takenAt_) {
        const Row& r = taken_.Rows[takenAt_];
        list.Add(r.Mark, chars.substr(r.At, r.FolderLen),
                 chars.substr(r.At + r.FolderLen, r.NameLen), r.Src, r.Dst, r.Folds);
        grid.AppendListedRow(list.Shared(), list.Count() - 1);
    }
    return counted;
}

// One microsecond per row, but at least a frame: 5000 rows give 16 ms, 50000 rows give 50 ms.
std::chrono::microseconds WalkHost::SyncInterval(int rowsShown) {
    return std::max<std::chrono::microseconds>(kTakeEvery, std::chrono::microseconds(rowsShown));
}

}  // namespace kes
