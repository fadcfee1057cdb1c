// What the run's file operations of every platform share: the batches of staged copies
// (the copies kept and not yet put in place, the one batch being put in place on a thread
// of its own, and the placing failures not yet given out, in the order the copies were
// kept), the pass a copy's data takes through the data gate, and the renames of a batch
// several at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "FoldName.h"
#include "SafeCopy.h"

namespace kes {

// What a run asks of its batches, whatever the platform's copies are.
class BatchQueue {
  public:
    virtual ~BatchQueue() = default;
    virtual void SetLimits(const BatchLimits& limits) = 0;
    virtual std::size_t Pending() const = 0;
    virtual bool Due() const = 0;
    // Whether any copy is kept and not yet put in place.
    virtual bool Busy() const = 0;
    // The batch in flight landed, then the copies kept put in place here and now.
    virtual void PlaceNow() = 0;
    // The copies kept go in flight, once the batch before them has landed.
    virtual void Start() = 0;
    virtual bool Done(std::chrono::milliseconds wait) const = 0;
    // The tag of the first copy kept that is not yet put in place (or found unable to
    // be); none: the largest tag there is.
    virtual std::uint64_t FirstUnplaced() const = 0;
    // The failures of the batches landed, the one in flight waited for.
    virtual std::vector<PlacingFailure> Collect() = 0;
    // Everything kept put in place, and the failures of all that landed meanwhile.
    virtual std::vector<PlacingFailure> Commit() = 0;
};

// Holds a share of the gate for the time a copy's data is copied.
class GatePass {
  public:
    GatePass(IDataGate* gate, std::uint64_t bytes) : gate_(gate), bytes_(bytes) {
        if (gate_) gate_->Enter(bytes_);
    }
    ~GatePass() {
        if (gate_) gate_->Leave(bytes_);
    }
    GatePass(const GatePass&) = delete;
    GatePass& operator=(const GatePass&) = delete;

  private:
    IDataGate* gate_;
    std::uint64_t bytes_;
};

// The platform's side of a SafeCopy, for the parts every platform shares.
BatchQueue& BatchesOf(SafeCopy::State& s);
StageScratch& ScratchOf(SafeCopy::State& s);

// Copy is the platform's staged copy, with the tag it was kept with in `Tag`.
template <class Copy>
class CopyBatches final : public BatchQueue {
  public:
    // Puts one batch in place and empties it, giving a failure for each copy that could
    // not be put in place. It may run on a thread of its own, one batch at a time.
    using Placer = std::function<std::vector<PlacingFailure>(std::vector<Copy>&)>;

    explicit CopyBatches(Placer place) : place_(std::move(place)) {}
    // A batch still in flight is waited for: it uses what its placer holds.
    ~CopyBatches() override {
        if (inFlight_.valid()) inFlight_.wait();
    }
    CopyBatches(const CopyBatches&) = delete;
    CopyBatches& operator=(const CopyBatches&) = delete;

    void SetLimits(const BatchLimits& limits) override { limits_ = limits; }
    std::size_t Pending() const override { return pending_.size(); }
    bool Due() const override {
        if (pending_.empty()) return false;
        return pending_.size() >= limits_.Files || pendingBytes_ >= limits_.Bytes ||
               std::chrono::steady_clock::now() - firstKept_ >= limits_.Age;
    }
    bool Busy() const override { return !pending_.empty() || inFlight_.valid(); }
    // The copy kept last, still waiting for its batch; null when there is none.
    Copy* Last() { return pending_.empty() ? nullptr : &pending_.back(); }

    void Keep(Copy copy, std::uint64_t tag, std::uint64_t bytes) {
        copy.Tag = tag;
        if (pending_.empty()) firstKept_ = std::chrono::steady_clock::now();
        pendingBytes_ += bytes;
        pending_.push_back(std::move(copy));
    }

    void PlaceNow() override {
        Land();
        Take(place_(pending_));  // which leaves it empty
        pendingBytes_ = 0;
    }

    void Start() override {
        Land();
        if (pending_.empty()) return;
        auto batch = std::make_shared<std::vector<Copy>>(std::move(pending_));
        pending_.clear();
        pendingBytes_ = 0;
        inFlightFirst_ = batch->front().Tag;
        try {
            inFlight_ =
                std::async(std::launch::async, [batch, place = place_] { return place(*batch); });
        } catch (const std::system_error&) {
            Take(place_(*batch));  // no thread to be had: here and now
        }
    }
    bool Done(std::chrono::milliseconds wait) const override {
        return !inFlight_.valid() || inFlight_.wait_for(wait) == std::future_status::ready;
    }

    std::uint64_t FirstUnplaced() const override {
        if (!early_.empty()) return early_.front().Tag;
        if (inFlight_.valid()) return inFlightFirst_;
        if (!pending_.empty()) return pending_.front().Tag;
        return std::numeric_limits<std::uint64_t>::max();
    }

    std::vector<PlacingFailure> Collect() override {
        Land();
        return std::exchange(early_, {});
    }
    std::vector<PlacingFailure> Commit() override {
        PlaceNow();
        return std::exchange(early_, {});
    }

    // The copies kept and never put in place, the batch in flight waited for first: for
    // a run that ends without them.
    std::vector<Copy> Abandon() {
        if (inFlight_.valid()) inFlight_.wait();
        pendingBytes_ = 0;
        return std::exchange(pending_, {});
    }

  private:
    void Take(std::vector<PlacingFailure> failures) {
        for (PlacingFailure& f : failures) early_.push_back(std::move(f));
    }
    void Land() {
        if (inFlight_.valid()) Take(inFlight_.get());
    }

    Placer place_;
    BatchLimits limits_;
    std::vector<Copy> pending_;
    std::uint64_t pendingBytes_ = 0;
    std::chrono::steady_clock::time_point firstKept_;
    std::future<std::vector<PlacingFailure>> inFlight_;
    std::uint64_t inFlightFirst_ = 0;
    std::vector<PlacingFailure> early_;  // of batches landed, not yet given out
};

// How many renames of a batch are in flight at once. On a share each rename is a few
// round trips, and renames in different folders do not wait for each other; a thread
// is started only for as many copies as make it worth one.
inline constexpr std::size_t kRenamesInFlight = 8;
inline constexpr std::size_t kRenamesPerThread = 32;

// Copies whose paths a case-blind destination could take for one another share a key,
// and so a shard, and are renamed in the order staged. folderKey stands for the folder
// (FoldedNameHash of its path: a FUSE file system may number Sub and sub apart though
// they are one); the name counts by its folded form, so Report.txt and report.txt, or
// the composed and decomposed forms of one name, meet.
inline std::uint64_t RenameKey(std::uint64_t folderKey, NStringView name) {
    std::uint64_t h = folderKey ^ (FoldedNameHash(name) + 0x9e3779b97f4a7c15ull + (folderKey << 6) +
                                   (folderKey >> 2));
    // Mixed once more, as the shard is taken from the low bits.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

// Puts the copies of a batch in place, several at a time: placeOne(copy, index) puts one
// in place and gives what came of it. Copies are sharded by keyOf(copy) (a RenameKey):
// those of one key are put in place one after another, in batch order, on one thread.
// Each shard runs on a thread of its own, the first on the calling thread, and when no
// more threads can be had the rest run there too. What placeOne gave comes back in
// batch order, whatever order the shards ran in. placeOne must be safe to run on several
// threads at once for copies of different keys.
template <class Copy, class KeyOf, class PlaceOne>
auto PlaceInShards(std::vector<Copy>& batch, KeyOf keyOf, PlaceOne placeOne)
    -> std::vector<std::invoke_result_t<PlaceOne&, Copy&, std::size_t>> {
    using Result = std::invoke_result_t<PlaceOne&, Copy&, std::size_t>;
    // Each shard writes the results of its own copies: they must be apart in memory.
    static_assert(!std::is_same_v<Result, bool>);
    std::vector<Result> results(batch.size());
    const std::size_t shards =
        std::clamp<std::size_t>(batch.size() / kRenamesPerThread, 1, kRenamesInFlight);
    std::vector<std::vector<std::size_t>> members(shards);
    for (std::size_t i = 0; i < batch.size(); ++i)
        members[shards > 1 ? keyOf(batch[i]) % shards : 0].push_back(i);
    auto run = [&](std::size_t shard) {
        for (const std::size_t i : members[shard]) results[i] = placeOne(batch[i], i);
    };
    {
        std::vector<std::jthread> threads;
        std::size_t shard = 1;
        try {
            for (; shard < shards; ++shard)
                if (!members[shard].empty()) threads.emplace_back(run, shard);
        } catch (const std::system_error&) {
            // No more threads to be had: the rest are put in place here.
        }
        for (std::size_t left = shard; left < shards; ++left) run(left);
        run(0);
    }
    return results;
}

}  // namespace kes
