// The recursive folder comparison: walks the source tree against the destination
// tree and lists the files that are new or newer in the source.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "EntryList.h"
#include "FileStamp.h"
#include "FileSystem.h"
#include "FolderPrefetch.h"
#include "ResultGrid.h"
#include "SearchCounts.h"
#include "TempName.h"

namespace kes {

struct WalkFailures;

// What the walk needs of a window. The walk never calls into the window otherwise.
class IWalkHost {
  public:
    virtual ~IWalkHost() = default;
    // The five counters as decimal numbers, and the result counter emptied.
    virtual void ShowCounters(const SearchCounts& cnt) = 0;
    // Lets all waiting window messages be handled.
    virtual void ProcessMessages() = 0;
    // A modal message with an OK button (UTF-8 text).
    virtual void ShowMessage(const std::string& text) = 0;
    // A folder the walk could not open, as it is met.
    virtual void FolderUnopened(const FileFailure&) {}
    // The end of a search that could not open some folders: one message.
    virtual void ShowUnopened(const WalkFailures& failures);
};

// "検索対象結果が、１０，０００件を" CR LF CR LF "超えた為、途中終了しました！！"
extern const char* const kListLimitMessage;
inline constexpr int kListLimit = 10000;

// File system requests the walk keeps in flight by default; chosen by the slow-disk
// benchmark (bench/README.md).
inline constexpr int kDefaultInFlight = 64;

// Folders the walk could not open although they are there (no permission to read
// them, or the process ran out of descriptors, handles or memory): their files were not
// compared. The first ones with the system's reason, and how many in all.
struct WalkFailures {
    static constexpr std::size_t kShown = 20;
    std::size_t Total = 0;
    std::vector<FileFailure> First;
    void Add(FileFailure f);
    bool Empty() const { return Total == 0; }
};

// The one message a search ends with when folders could not be opened (UTF-8).
std::string UnopenedFoldersMessage(const WalkFailures& failures);

class FolderWalk {
  public:
    FolderWalk(IWalkHost& host, ResultGrid& grid, const bool& endRequested, bool& cutShort,
               const IStampClock& clock = SystemStampClock());

    // Compares source (sourceRoot or a folder below it) with destination, adding the new
    // and newer files to list with their paths below sourceRoot, and counting into
    // counts. endRequested stops it between entries; cutShort says it met the limit.
    void Search(const NString& sourceRoot, const NString& source, const NString& destination,
                TickedList& list, SearchCounts& counts);

    // The number of listed files after which no further folder is entered; 0 for none
    // (benchmarks compare whole walks).
    void SetListLimit(int limit) { limit_ = limit; }

    // How long a file loop may run before it lets messages through.
    void SetPumpInterval(std::chrono::milliseconds ms) { pumpInterval_ = ms; }

    // How many of the innermost levels keep their two folders open (at least 1). A
    // deeper walk closes the outer ones and opens them again on its way back, so the
    // depth of a tree is limited by memory, not by descriptors.
    void SetOpenLevels(std::size_t n) { openLevels_ = n < 1 ? 1 : n; }
    static constexpr std::size_t kOpenLevels = 64;

    // The most file system requests kept in flight by worker threads that read folders
    // and take stamps ahead of the walk; 1 asks one at a time on the walk's own thread.
    // Either way the walk lists, counts, enters and reports exactly the same.
    void SetInFlight(int n) { inFlight_ = n < 1 ? 1 : n; }

    // The folders of the last Search that could not be opened; the search has shown
    // them in one message at its end.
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
    void PumpIfDue();
    void Pump();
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

    IWalkHost& host_;
    ResultGrid& grid_;
    const bool& endRequested_;
    bool& cutShort_;
    const IStampClock& clock_;
    std::int64_t offset_ = 0;
    int limit_ = kListLimit;
    std::chrono::milliseconds pumpInterval_{50};
    std::chrono::steady_clock::time_point lastPump_;
    unsigned sinceCheck_ = 0;
    std::size_t openLevels_ = kOpenLevels;
    int inFlight_ = kDefaultInFlight;

    // One walk's state. The levels are the folders from the root to the one being
    // listed, an explicit stack so the depth of a tree never meets the thread's stack;
    // levels [firstOpen_, end) hold their folders open.
    TickedList* list_ = nullptr;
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
    std::unique_ptr<FolderPrefetch> prefetch_;  // while a walk with requests in flight runs
};

}  // namespace kes
