// The walk's progress in the main window: told on the walk's thread, taken in batches on
// the window's thread, which alone grows the list and the grid the model reads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "EntryList.h"
#include "FolderWalk.h"
#include "ResultGrid.h"
#include "SearchCounts.h"

namespace kes {

class WalkHost final : public IWalkProgress {
  public:
    // On the walk's thread.
    void Listed(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                FileStamp dst) override;
    void FoldsOntoEarlier() override;
    void Counted(const SearchCounts& counts) override;
    void LimitReached() override;

    // Called on the walk's thread with every count, once it is there for the window.
    using Tap = std::function<void(const SearchCounts&)>;
    void SetTap(Tap tap) { tap_ = std::move(tap); }

    // On the window's thread: appends what was listed since the last take to list and
    // grid, at most `most` rows (the rest wait for the next take). True, with the latest
    // counters in counts, when a folder was counted since. While the walk runs, a take
    // that would wait for the walk's thread (preempted while it tells something) takes
    // nothing new: the window never waits for a processor to come back to the walk.
    enum class Take { UnlessBusy, All };
    bool TakeInto(TickedList& list, ResultGrid& grid, SearchCounts& counts, Take how,
                  std::size_t most);
    // Rows told that no take has appended yet.
    bool RowsLeft() const { return takenAt_ < taken_.Rows.size(); }

    // The rows a frame appends at most while the walk runs (a few milliseconds): a window
    // that fell behind on a busy machine catches up over several turns of its loop.
    static constexpr std::size_t kRowsPerTake = 16384;
    // The listing limit was met (also by a walk that failed afterwards).
    bool LimitMet();

    // How often the window takes what the walk told: one frame.
    static constexpr std::chrono::milliseconds kTakeEvery{16};
    // The list view lays out all its rows again whenever rows are added (about 30 ns a
    // row), so new rows are announced at most once per microsecond of rows shown, and at
    // most once a frame: a million-row list grows once a second, its layouts cost a few
    // per cent of the walk.
    static std::chrono::microseconds SyncInterval(int rowsShown);

  private:
    struct Row {
        FileStamp Src, Dst;
        std::size_t At = 0;  // the folder's first character in Chars, the name follows
        std::uint32_t FolderLen = 0, NameLen = 0;
        EntryMark Mark = EntryMark::New;
        bool Folds = false;
    };
    struct Batch {
        std::vector<Row> Rows;
        NString Chars;
        SearchCounts Counts;
        bool Counted = false;
        void Clear();
    };

    Tap tap_;
    bool nextFolds_ = false;  // the walk's
    std::mutex mu_;
    bool limitMet_ = false;    // under mu_
    Batch told_;               // the walk's, under mu_
    Batch taken_;              // the window's: swapped with told_, so neither side allocates anew
    std::size_t takenAt_ = 0;  // rows of taken_ appended
};

}  // namespace kes
