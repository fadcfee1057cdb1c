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

enum class EntryMark : std::uint8_t { New, Newer };

inline constexpr const char* kMarkNew = "◎ ";    // U+25CE and a blank
inline constexpr const char* kMarkNewer = "○ ";  // U+25CB and a blank

// An append-only list of entries. Storage grows in chunks, never by copying what is
// already stored, so a million entries cost their size and no more.
class EntryList {
  public:
    EntryList();
    ~EntryList();
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;

    // The relative path is folder + name; folder is empty or ends with the separator.
    // folds: the file reaches, in the destination, the file of a name met before it.
    void Add(EntryMark mark, NStringView folder, NStringView name, FileStamp src, FileStamp dst,
             bool folds = false);
    std::size_t Count() const { return items_.size(); }

    EntryMark Mark(std::size_t i) const { return items_[i].Mark; }
    // In a destination that folds case or Unicode normalisation, its name and one met
    // before it in the search's order reach one file there: only that first one may be
    // copied to it, so this one never is.
    bool FoldsOntoEarlier(std::size_t i) const { return items_[i].Folds; }
    // The relative path below the source root, folders joined by the platform separator.
    NStringView RelPath(std::size_t i) const;
    FileStamp SrcStamp(std::size_t i) const { return items_[i].Src; }
    FileStamp DstStamp(std::size_t i) const { return items_[i].Dst; }
    // The entry text: the mark, a blank and the relative path made fit for showing.
    std::string Text(std::size_t i) const;

    // Bytes held, for the benchmarks' budget.
    std::size_t MemoryBytes() const;

  private:
    struct Item {
        FileStamp Src;
        FileStamp Dst;
        const NChar* Path;
        std::uint32_t Len;
        EntryMark Mark;
        bool Folds;
    };
    std::deque<Item> items_;
    std::vector<std::unique_ptr<NChar[]>> chunks_;
    NChar* chunkPos_ = nullptr;
    std::size_t chunkLeft_ = 0;
};

// The check list: the entries of the last search and their ticks. Emptying it gives
// it a fresh entry list; a grid that still shows the old one keeps it.
class TickedList {
  public:
    TickedList();
    void Clear();
    void Add(EntryMark mark, NStringView folder, NStringView name, FileStamp src, FileStamp dst,
             bool folds = false);
    std::size_t Count() const { return entries_->Count(); }
    std::string Text(std::size_t i) const { return entries_->Text(i); }
    bool Checked(std::size_t i) const { return ticks_[i] != 0; }
    void SetChecked(std::size_t i, bool on) { ticks_[i] = on ? 1 : 0; }
    const EntryList& Entries() const { return *entries_; }
    std::shared_ptr<const EntryList> Shared() const { return entries_; }

  private:
    std::shared_ptr<EntryList> entries_;
    std::vector<std::uint8_t> ticks_;
};

}  // namespace kes
