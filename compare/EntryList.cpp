/*
 * Stores search entries as fixed-size items pointing into large character chunks. TickedList pairs
 * such a list with one tick per entry and shares it by reference count, so clearing swaps in a new
 * list while other holders keep the old one.
 */
#include "EntryList.h"

#include <algorithm>
#include <cstring>

namespace kes {

namespace {
constexpr std::size_t kChunkChars = 64 * 1024;
}

EntryList::EntryList() = default;
EntryList::~EntryList() = default;

void EntryList::Add(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                    FileStamp dst, bool folds) {
    const std::size_t len = folder.size() + name.size();
    // A path is never split: with 100 characters left, one of 120 starts a new chunk and the 100
    // stay unused. Filled chunks do not move, so the Path pointers stay valid.
    if (len > chunkLeft_) {
        const std::size_t size = std::max(kChunkChars, len);
        chunks_.emplace_back(new NChar[size]);
        chunkPos_ = chunks_.back().get();
        chunkLeft_ = size;
    }
    NChar* p = chunkPos_;
    std::copy(folder.begin(), folder.end(), p);
    std::copy(name.begin(), name.end(), p + folder.size());
    chunkPos_ += len;
    chunkLeft_ -= len;
    items_.push_back(Item{src, dst, p, static_cast<std::uint32_t>(len), mark, folds});
}

NStringView EntryList::RelPath(std::size_t i) const {
    return {items_[i].Path, items_[i].Len};
}

std::string EntryList::Text(std::size_t i) const {
    std::string out(items_[i].Mark == EntryMark::New ? kMarkNew : kMarkNewer);
    out += DisplayText(RelPath(i));
    return out;
}

std::size_t EntryList::MemoryBytes() const {
    std::size_t chars = 0;
    for (std::size_t k = 0; k < chunks_.size(); ++k) chars += kChunkChars;
    return items_.size() * sizeof(Item) + chars * sizeof(NChar);
}

TickedList::TickedList() : entries_(std::make_shared<EntryList>()) {}

void TickedList::Clear() {
    entries_ = std::make_shared<EntryList>();
    ticks_.clear();
    ticks_.shrink_to_fit();
}

void TickedList::Add(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                     FileStamp dst, bool folds) {
    entries_->Add(mark, folder, name, src, dst, folds);
    // Keeps ticks_ as long as the entry list, since both are read with the same index.
    ticks_.push_back(0);
}

}  // namespace kes
