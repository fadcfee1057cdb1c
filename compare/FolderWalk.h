// The recursive folder comparison: walks the source tree against the destination
// tree and lists the files that are new or newer in the source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "EntryList.h"
#include "FileStamp.h"
#include "FileSystem.h"
#include "FolderPrefetch.h"
#include "ResultGrid.h"
#include "SearchCounts.h"

namespace kes {

// What the walk tells while it goes, on the walk's own thread. It never waits for an
// answer: whoever shows it on another thread takes copies.
class IWalkProgress {
  public:
    virtual ~IWalkProgress() = default;
    // A new or newer file, as it is listed; its relative path is folder + name (folder is
    // empty or ends with the separator). The counters already include it.
    virtual void Listed(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                        FileStamp dst) = 0;
    // Told just before Listed: the file about to be listed reaches, in the destination,
    // the file of a name met before it (a destination folding case or Unicode forms).
    virtual void FoldsOntoEarlier() {}
    // The five counters, after every folder gone through or tried.
    virtual void Counted(const SearchCounts& counts) = 0;
    // A folder the walk could not open, as it is met.
    virtual void FolderUnopened(const FileFailure&) {}
    // The listing limit was met: from here on no further folder is entered.
    virtual void LimitReached() {}
};

// "検索対象結果が、１０，０００件を" LF LF "超えた為、途中終了しました！！"
extern const char* const kListLimitMessage;
inline constexpr int kListLimit = 10000;

// File system requests the walk keeps in flight by default; chosen by the slow-disk
// benchmark (bench/README.md).
inline constexpr int kDefaultInFlight = 64;

// Folders the walk could not open although they are there (no permission to read
// them, or the process ran out of descriptors, handles or memory): their files were not
// compared. The first ones with the system's reason, and how many in all.
using WalkFailures = FailureList;

// The one message a search ends with when folders could not be opened (UTF-8, LF).
std::string UnopenedFoldersMessage(const WalkFailures& failures);

// What a search came to.
struct WalkOutcome {
    bool CutShort = false;  // it stopped entering folders at the listing limit
    bool Stopped = false;   // the stop was requested before it ended
    WalkFailures Unopened;  // folders it could not open, told once at its end
};

// Keeps what a walk lists in a check list and its result grid, on the walk's thread.
class ListingProgress : public IWalkProgress {
  public:
    ListingProgress(TickedList& list, ResultGrid& grid) : list_(list), grid_(grid) {}
    void Listed(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                FileStamp dst) override;
    void FoldsOntoEarlier() override;
    void Counted(const SearchCounts&) override {}

  private:
    TickedList& list_;
    ResultGrid& grid_;
    bool nextFolds_ = false;
};

class FolderWalk {
  public:
    // stop may be raised from any thread: the walk then enters no further folder and
    // finishes the files of the folders it is in.
    FolderWalk(IWalkProgress& progress, std::stop_token stop,
               const IStampClock& clock = SystemStampClock());

    // Compares source (sourceRoot or a folder below it) with destination, telling the
    // new and newer files with their paths below sourceRoot, and counting into counts.
    // Once a walk has met the listing limit, or the stop is raised, a search does
    // nothing.
    WalkOutcome Search(const NString& sourceRoot, const NString& source, const NString& destination,
                       SearchCounts& counts);

    // The number of listed files after which no further folder is entered; 0 for none
    // (benchmarks compare whole walks).
    void SetListLimit(int limit) { limit_ = limit; }

    // How long a file loop may run before it takes the local time's offset again.
    void SetCheckInterval(std::chrono::milliseconds ms) { checkInterval_ = ms; }

    // How many of the innermost levels keep their two folders open (at least 1). A
    // deeper walk closes the outer ones and opens them again on its way back, so the
    // depth of a tree is limited by memory, not by descriptors.
    void SetOpenLevels(std::size_t n) { openLevels_ = n < 1 ? 1 : n; }
    static constexpr std::size_t kOpenLevels = 64;

    // The most file system requests kept in flight by worker threads that read folders
    // and take stamps ahead of the walk; 1 asks one at a time on the walk's own thread.
    // Either way the walk lists, counts, enters and reports exactly the same.
    void SetInFlight(int n) { inFlight_ = n < 1 ? 1 : n; }

    // The folders of the last Search that could not be opened.
    const WalkFailures& Unopened() const { return unopened_; }

    ~FolderWalk();

  private:
    struct Level;
    // What the prefetch answered of an entry, if anything.
    struct Answered {
        const FolderPrefetch::Item* Item = nullptr;
        FolderPrefetch::Node* Child = nullptr;
    };
    struct IdHash {
        std::size_t operator()(const FolderId& id) const noexcept;
    };
    struct PathNode;
    class NameHashes;
    struct DestAlike;
    struct EarlierNames;
    // A destination subfolder by its parent's key and its folded name.
    struct FolderSlot {
        std::uint64_t Parent = 0;
        std::uint64_t Folded = 0;
        bool operator==(const FolderSlot&) const = default;
    };
    struct SlotHash {
        std::size_t operator()(const FolderSlot& s) const noexcept;
    };
    // The destination folder first entered under a slot, and the source folders that
    // reached it, in the walk's order.
    struct DestFolder {
        std::uint64_t Key = 0;
        std::vector<std::shared_ptr<const PathNode>> Sources;
    };

    void Run();
    bool NextEntry(Level& level, DirEntry& out, Answered& got);
    bool NextPrefetched(Level& level, DirEntry& out, Answered& got);
    FileInfo StatSource(const NString& name) const;
    FileInfo StatDestination(const NString& name) const;
    void EnterFolder(const NString& name, bool viaLink, FolderPrefetch::Node* node);
    void LeaveFolder();
    void AfterSubfolder();
    void CountFolder();
    void CompareFile(const FileInfo& srcInfo, const NString& name, const Answered& got);
    bool FoldsOntoEarlier(const NString& name, const FileInfo& dst);
    bool EarlierFolderHad(Level& level, std::uint64_t folded, const NString& name);
    bool OneDestEntry(Level& level, std::uint64_t folded, const NString& name);
    std::uint64_t DestFolderKey(Level& child, const NString& name);
    void CheckIfDue();
    bool Stopping() const;
    void NoteStop();
    void DropNode(Level& level);

    bool OpenLevel(Level& level, const NString& name, FolderPrefetch::Node* node);
    bool TakePrefetched(Level& level, FolderPrefetch::Node* node);
    template <class OpenFn>
    Folder OpenWithRoom(OpenFn open);
    bool IsOnPath(Level& child);
    void Push(Level&& child, const NString& name);
    void Pop();
    bool CloseOuterLevel();
    void CloseLevel(Level& level);
    void ReopenLevel(std::size_t i, const Level& child);
    Folder ReopenByName(std::size_t i, const NString& root) const;
    NStringView NameOf(std::size_t i) const;
    NString PathOf(const NString& root, std::size_t relEnd, NStringView name) const;
    void NoteUnopened(const NString& path, const Folder& failed);

    IWalkProgress& progress_;
    std::stop_token stop_;
    bool cutShort_ = false;
    const IStampClock& clock_;
    std::int64_t offset_ = 0;
    int limit_ = kListLimit;
    std::chrono::milliseconds checkInterval_{25};
    std::chrono::steady_clock::time_point lastCheck_;
    unsigned sinceCheck_ = 0;
    std::size_t openLevels_ = kOpenLevels;
    int inFlight_ = kDefaultInFlight;

    // One walk's state. The levels are the folders from the root to the one being
    // listed, an explicit stack so the depth of a tree never meets the thread's stack;
    // levels [firstOpen_, end) hold their folders open.
    SearchCounts* cnt_ = nullptr;
    NString srcRoot_, dstRoot_;
    NString rel_;  // relative folder of the innermost level, ending with the separator
    std::size_t rootRel_ = 0;
    std::vector<Level> levels_;
    std::size_t firstOpen_ = 0;
    // Identities of the levels [0, idsKnown_), taken only once a link is on the path.
    std::unordered_map<FolderId, int, IdHash> pathIds_;
    std::size_t idsKnown_ = 0;
    WalkFailures unopened_;
    // Each destination folder the walk entered with its source folders, by its parent's
    // key and its folded name. Folders the destination takes for one (Sub, sub) share a
    // key, so the files below them are told against each other.
    std::unordered_map<FolderSlot, DestFolder, SlotHash> destFolders_;
    std::uint64_t lastFolderKey_ = 0;
    std::unique_ptr<FolderPrefetch> prefetch_;  // while a walk with requests in flight runs
};

}  // namespace kes
