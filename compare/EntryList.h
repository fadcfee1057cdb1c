// The search result entries, kept compact: mark, native relative path and both stamps.
// Entry texts ("◎ a/b/x.txt") are made when they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FileStamp.h"
#include "NativeString.h"

namespace kes {

enum class TMark : std::uint8_t { New, Newer };

inline constexpr const char* kMarkNew = "◎ ";    // U+25CE and a blank
inline constexpr const char* kMarkNewer = "○ ";  // U+25CB and a blank

// An append-only list of entries. Storage grows in chunks, never by copying what is
// already stored, so a million entries cost their size and no more.
class TEntryList {
public:
    TEntryList();
    ~TEntryList();
    TEntryList(const TEntryList&) = delete;
    TEntryList& operator=(const TEntryList&) = delete;

    // The relative path is folder + name; folder is empty or ends with the separator.
    void Add(TMark mark, NStringView folder, NStringView name, TFileStamp src, TFileStamp dst);
    std::size_t Count() const { return items_.size(); }

    TMark Mark(std::size_t i) const { return items_[i].Mark; }
    // The relative path below the source root, folders joined by the platform separator.
    NStringView RelPath(std::size_t i) const;
    TFileStamp SrcStamp(std::size_t i) const { return items_[i].Src; }
    TFileStamp DstStamp(std::size_t i) const { return items_[i].Dst; }
    // The entry text: the mark, a blank and the relative path made fit for showing.
    std::string Text(std::size_t i) const;

    // Bytes held, for the benchmarks' budget.
    std::size_t MemoryBytes() const;

private:
    struct Item {
        TFileStamp Src;
        TFileStamp Dst;
        const NChar* Path;
        std::uint32_t Len;
        TMark Mark;
    };
    std::deque<Item> items_;
    std::vector<std::unique_ptr<NChar[]>> chunks_;
    NChar* chunkPos_ = nullptr;
    std::size_t chunkLeft_ = 0;
};

// The check list: the entries of the last search and their ticks. Emptying it gives
// it a fresh entry list; a grid that still shows the old one keeps it.
class TCheckList {
public:
    TCheckList();
    void Clear();
    void Add(TMark mark, NStringView folder, NStringView name, TFileStamp src, TFileStamp dst);
    std::size_t Count() const { return entries_->Count(); }
    std::string Text(std::size_t i) const { return entries_->Text(i); }
    bool Checked(std::size_t i) const { return ticks_[i] != 0; }
    void SetChecked(std::size_t i, bool on) { ticks_[i] = on ? 1 : 0; }
    const TEntryList& Entries() const { return *entries_; }
    std::shared_ptr<const TEntryList> Shared() const { return entries_; }

private:
    std::shared_ptr<TEntryList> entries_;
    std::vector<std::uint8_t> ticks_;
};

}  // namespace kes
