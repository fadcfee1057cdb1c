#include "FolderWalk.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "FoldName.h"
#include "SearchCounts.h"
#include "WalkNames.h"

namespace kes {

const char* const kListLimitMessage =
    "検索対象結果が、１０，０００件を\n\n超えた為、途中終了しました！！";

namespace {

// Files gone through between two looks at the clock and the stop.
constexpr unsigned kClockEvery = 128;

bool IsOpen(const std::shared_ptr<Folder>& f) {
    return f && f->IsOpen();
}
// There, but not opened: for lack of resources, of permission, or anything else.
bool FailedToOpen(const std::shared_ptr<Folder>& f) {
    return f && f->FailedToOpen();
}
std::shared_ptr<Folder> Shared(Folder f) {
    return std::make_shared<Folder>(std::move(f));
}

// A path of a very deep tree is kept whole in the failure, but a message box shows its
// beginning and its end.
std::string ShortenedForMessage(std::string text) {
    constexpr std::size_t kKeep = 120;
    if (text.size() <= 2 * kKeep + 8) return text;
    auto boundary = [&](std::size_t i) {  // back to the start of a UTF-8 sequence
        while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
        return i;
    };
    const std::size_t head = boundary(kKeep);
    const std::size_t tail = boundary(text.size() - kKeep);
    return text.substr(0, head) + "…" + text.substr(tail);
}

}  // namespace

std::string UnopenedFoldersMessage(const WalkFailures& failures) {
    std::string text = "開けなかったため比較できなかったフォルダーが " +
                       std::to_string(failures.Total) + " 件あります！！\n";
    for (const FileFailure& f : failures.First) {
        text += "\n";
        text += ShortenedForMessage(DisplayText(f.Path));
        text += "\n　";
        text += f.Reason;
    }
    if (failures.Total > failures.First.size())
        text += "\n\nほか " + std::to_string(failures.Total - failures.First.size()) + " 件";
    return text;
}

void ListingProgress::Listed(EntryMark mark, NStringView folder, NStringView name, FileStamp src,
                             FileStamp dst) {
    list_.Add(mark, folder, name, src, dst, std::exchange(nextFolds_, false));
    grid_.AppendListedRow(list_.Shared(), list_.Count() - 1);
}

void ListingProgress::FoldsOntoEarlier() {
    nextFolds_ = true;
}

// A source folder's place below the search's folder: its name and its parent's node.
// Kept for the destination folders the walk entered, so a folder that reaches one of
// them again (Sub after sub) can read the files of those before it. A chain as deep as
// the tree is freed one node at a time, never by recursion.
struct FolderWalk::PathNode {
    std::shared_ptr<const PathNode> Parent;
    NString Name;
    PathNode(std::shared_ptr<const PathNode> parent, NString name)
        : Parent(std::move(parent)), Name(std::move(name)) {}
    PathNode(const PathNode&) = delete;
    PathNode& operator=(const PathNode&) = delete;
    ~PathNode() {
        std::shared_ptr<const PathNode> up = std::move(Parent);
        while (up && up.use_count() == 1) {
            // The last holder: take its parent before it goes, so it frees nothing deeper.
            std::shared_ptr<const PathNode> next = std::move(const_cast<PathNode&>(*up).Parent);
            up = std::move(next);
        }
    }
    // The relative path from the search's folder, names joined by the separator.
    NString Rel() const {
        std::vector<const NString*> names;
        for (const PathNode* n = this; n && n->Parent; n = n->Parent.get())
            names.push_back(&n->Name);
        NString rel;
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!rel.empty()) rel.push_back(kSep);
            rel.append(**it);
        }
        return rel;
    }
};

// The folded names of a folder's files that reached a destination file, as hashes in an
// open table: eight bytes a file, however long its name. A large folder's table is cut
// in parts by the hash, each grown on its own, so growing never holds two copies of all.
class FolderWalk::NameHashes {
  public:
    // Whether the hash was there already; it is there afterwards.
    bool Insert(std::uint64_t h) {
        if (h == 0) h = 1;  // 0 marks a free slot
        if (parts_) return (*parts_)[h >> kPartShift].Insert(h);
        if (small_.Used() < kSmallMost) return small_.Insert(h);
        parts_ = std::make_unique<std::array<Table, kParts>>();
        small_.ForEach([&](std::uint64_t old) { (*parts_)[old >> kPartShift].Insert(old); });
        small_ = Table();
        return (*parts_)[h >> kPartShift].Insert(h);
    }

  private:
    static constexpr std::size_t kParts = 64;
    static constexpr int kPartShift = 58;
    static constexpr std::size_t kSmallMost = 8192;

    class Table {
      public:
        std::size_t Used() const { return used_; }
        bool Insert(std::uint64_t h) {
            if ((used_ + 1) * 10 > slots_.size() * 8) Grow();
            const std::size_t mask = slots_.size() - 1;
            for (std::size_t i = Spread(h) & mask;; i = (i + 1) & mask) {
                if (slots_[i] == h) return true;
                if (slots_[i] == 0) {
                    slots_[i] = h;
                    ++used_;
                    return false;
                }
            }
        }
        template <class Fn>
        void ForEach(Fn&& fn) const {
            for (const std::uint64_t h : slots_)
                if (h != 0) fn(h);
        }

      private:
        static std::size_t Spread(std::uint64_t h) {
            return static_cast<std::size_t>((h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull >> 7);
        }
        void Grow() {
            std::vector<std::uint64_t> old(slots_.empty() ? 16 : slots_.size() * 2, 0);
            old.swap(slots_);
            const std::size_t mask = slots_.size() - 1;
            for (const std::uint64_t h : old) {
                if (h == 0) continue;
                std::size_t i = Spread(h) & mask;
                while (slots_[i] != 0) i = (i + 1) & mask;
                slots_[i] = h;
            }
        }
        std::vector<std::uint64_t> slots_;
        std::size_t used_ = 0;
    };

    Table small_;
    std::unique_ptr<std::array<Table, kParts>> parts_;
};

// What the destination folder's own listing holds of the names that fold together: how
// many entries each folded name has, and the entries of those that have several. Read
// once, the first time two names of the folder met one folded name.
struct FolderWalk::DestAlike {
    bool Read = false;  // false: the listing could not be read, so nothing is merged
    std::vector<std::uint64_t> Hashes;  // sorted, one for each entry
    std::unordered_map<std::uint64_t, std::vector<NString>> Several;

    std::size_t Count(std::uint64_t h) const {
        const auto [from, to] = std::equal_range(Hashes.begin(), Hashes.end(), h);
        return static_cast<std::size_t>(to - from);
    }
    bool Holds(std::uint64_t h, const NString& name) const {
        const auto it = Several.find(h);
        return it != Several.end() &&
               std::find(it->second.begin(), it->second.end(), name) != it->second.end();
    }
    void Load(const Folder& dst) {
        const Folder listed = dst.OpenBelow({}, FolderUse::List);
        Read = listed.ForEach([&](const DirEntry& e) { Hashes.push_back(FoldedNameHash(e.Name)); });
        std::sort(Hashes.begin(), Hashes.end());
        if (Read)
            Read = listed.ForEach([&](const DirEntry& e) {
                const std::uint64_t h = FoldedNameHash(e.Name);
                if (Count(h) > 1) Several[h].push_back(e.Name);
            });
        if (!Read) {
            Hashes.clear();
            Several.clear();
        }
    }
};

// The names of the source folders that reached a level's destination folder before it
// (Sub, for sub), by folded name; read when its first file meets one.
struct FolderWalk::EarlierNames {
    std::unordered_map<std::uint64_t, std::vector<NString>> ByFolded;
};

// One folder of the walked path with its counterpart in the destination. While the
// level is among the innermost ones it holds both folders open and lists the source
// with a reader; when it is closed to make room, what remained to list is kept and the
// folders are opened again when the walk comes back to it. With requests in flight the
// level's entries come from its prefetch node instead of a reader of its own; the
// folders are shared with the workers while they take stamps in them.
struct FolderWalk::Level {
    std::shared_ptr<Folder> Src;
    std::shared_ptr<Folder> Dst;
    std::unique_ptr<Folder::Reader> Reader;
    FolderPrefetch::Node* Node = nullptr;
    std::vector<FolderPrefetch::Item*> Batch;
    std::size_t BatchPos = 0;
    std::size_t NextItem = 0;
    std::vector<DirEntry> Rest;
    std::size_t RestPos = 0;
    std::size_t RelAt = 0;  // where the level's name begins in rel_
    FolderId SrcId{};
    FolderId DstId{};
    bool SrcIdKnown = false;
    // The destination folder as the files that reach one destination file tell it, and
    // what tells those files.
    std::uint64_t DstKey = 0;
    std::shared_ptr<const PathNode> Path;  // while the destination folder is there
    NameHashes Seen;
    std::unique_ptr<DestAlike> Alike;
    std::vector<std::shared_ptr<const PathNode>> EarlierSources;
    std::unique_ptr<EarlierNames> Earlier;
    bool HadDst = false;  // closed while its destination folder was open
    bool BelowLink = false;
};

std::size_t FolderWalk::IdHash::operator()(const FolderId& id) const noexcept {
    return std::hash<std::uint64_t>()(id.Ino * 0x9e3779b97f4a7c15ull ^ id.Dev);
}

std::size_t FolderWalk::SlotHash::operator()(const FolderSlot& s) const noexcept {
    return std::hash<std::uint64_t>()(s.Parent * 0x9e3779b97f4a7c15ull ^ s.Folded);
}

FolderWalk::FolderWalk(IWalkProgress& progress, std::stop_token stop, const IStampClock& clock)
    : progress_(progress), stop_(stop), clock_(clock) {}

FolderWalk::~FolderWalk() = default;

WalkOutcome FolderWalk::Search(const NString& sourceRoot, const NString& source,
                               const NString& destination, SearchCounts& counts) {
    unopened_ = {};
    if (!Stopping()) {
        // The relative folder is what follows the root and one separator.
        rel_.clear();
        if (source != sourceRoot && source.size() > sourceRoot.size() + 1) {
            rel_ = source.substr(sourceRoot.size() + 1);
            rel_.push_back(kSep);
        }
        cnt_ = &counts;
        srcRoot_ = source;
        dstRoot_ = destination;
        rootRel_ = rel_.size();
        levels_.clear();
        firstOpen_ = 0;
        pathIds_.clear();
        idsKnown_ = 0;
        destFolders_.clear();
        lastFolderKey_ = 0;
        lastCheck_ = std::chrono::steady_clock::now();
        sinceCheck_ = 0;
        offset_ = clock_.UtcOffsetNow();

        Level root;
        root.RelAt = rel_.size();
        OpenLevel(root, {}, nullptr);
        if (IsOpen(root.Dst)) root.Path = std::make_shared<const PathNode>(nullptr, NString());
        if (inFlight_ > 1 && IsOpen(root.Src)) {
            prefetch_ = std::make_unique<FolderPrefetch>(inFlight_, stop_);
            root.Node = prefetch_->Start(root.Src, root.Dst);
            if (!root.Node) prefetch_.reset();  // no thread to be had: one request at a time
        }
        if (!root.Node && root.Src) root.Reader = std::make_unique<Folder::Reader>(*root.Src);
        levels_.push_back(std::move(root));
        Run();
        prefetch_.reset();
        cnt_ = nullptr;
        levels_.clear();
        destFolders_ = {};
    }
    return {cutShort_, stop_.stop_requested(), unopened_};
}

bool FolderWalk::Stopping() const {
    return cutShort_ || stop_.stop_requested();
}

// The walk: depth first, each folder's entries in the file system's order, a
// subfolder's files listed where the subfolder comes in its parent.
// Stamps the prefetch took are used as they are; what it did not take is asked here.
void FolderWalk::Run() {
    DirEntry e;
    Answered got;
    while (!levels_.empty()) {
        if (!NextEntry(levels_.back(), e, got)) {
            LeaveFolder();
            continue;
        }
        const NameRule rule = RuleForName(e.Name);
        if (rule == NameRule::Skip) continue;
        const bool hasSrc = got.Item && got.Item->HasSrc;
        FileInfo info;
        FileKind kind = e.Hint;
        if (kind == FileKind::None) {
            info = hasSrc ? got.Item->Src : StatSource(e.Name);
            kind = info.Kind;
        }
        if (kind == FileKind::Folder) {
            // Told a folder only by a stat: a link, or a file system without types.
            EnterFolder(e.Name, e.Hint == FileKind::None, got.Child);
            continue;
        }
        if (rule == NameRule::FolderOnly) continue;
        if (e.Hint != FileKind::None)
            info = hasSrc ? got.Item->Src : e.HasInfo ? e.Info : StatSource(e.Name);
        CompareFile(info, e.Name, got);
        CheckIfDue();
    }
}

// The one place a folder is enumerated: the live reader, or what was left of it when
// its level was closed.
bool FolderWalk::NextEntry(Level& level, DirEntry& out, Answered& got) {
    got = {};
    if (level.Node) return NextPrefetched(level, out, got);
    if (level.Reader) {
        if (level.Reader->Ok() && level.Reader->Next(out)) return true;
        level.Reader.reset();
        return false;
    }
    if (level.RestPos < level.Rest.size()) {
        out = std::move(level.Rest[level.RestPos++]);
        return true;
    }
    return false;
}

// The entries the workers read, in the same order; a batch of those already answered
// is taken at a time so the lock is not taken for each.
bool FolderWalk::NextPrefetched(Level& level, DirEntry& out, Answered& got) {
    if (level.BatchPos == level.Batch.size()) {
        if (!level.Batch.empty()) prefetch_->Consumed(level.Node, level.NextItem);
        prefetch_->NextReady(level.Node, level.NextItem, level.Batch);
        level.BatchPos = 0;
        level.NextItem += level.Batch.size();
        if (level.Batch.empty()) return false;
    }
    FolderPrefetch::Item* item = level.Batch[level.BatchPos++];
    out.Name = item->Name;  // a copy: a worker opens the subfolder by this name
    out.Hint = item->Hint;
    out.HasInfo = false;  // what the listing gave is the item's Src
    got.Item = item;
    got.Child = item->Child;
    return true;
}

// The walk will ask nothing more of the level's prefetch node.
void FolderWalk::DropNode(Level& level) {
    if (!level.Node) return;
    prefetch_->Done(level.Node);
    level.Node = nullptr;
    level.Batch.clear();
    level.BatchPos = 0;
}

// The one place each side's file is stat'ed.
FileInfo FolderWalk::StatSource(const NString& name) const {
    return levels_.back().Src->StatChild(name);
}

FileInfo FolderWalk::StatDestination(const NString& name) const {
    const std::shared_ptr<Folder>& dst = levels_.back().Dst;
    return IsOpen(dst) ? dst->StatChild(name) : FileInfo{};
}

void FolderWalk::EnterFolder(const NString& name, bool viaLink, FolderPrefetch::Node* node) {
    if (!Stopping()) {
        offset_ = clock_.UtcOffsetNow();
        Level child;
        child.BelowLink = viaLink || levels_.back().BelowLink;
        if (OpenLevel(child, name, node) && !(child.BelowLink && IsOnPath(child))) {
            Push(std::move(child), name);
            return;  // LeaveFolder finishes this step when the subfolder is done
        }
        DropNode(child);
        // Not listed (cannot be read, or already on the path) but tried: counted.
        CountFolder();
    } else if (node) {
        prefetch_->Done(node);
    }
    AfterSubfolder();
}

void FolderWalk::LeaveFolder() {
    CountFolder();
    Pop();
    if (!levels_.empty()) AfterSubfolder();
}

void FolderWalk::CountFolder() {
    ++cnt_->Folders;
    progress_.Counted(*cnt_);
}

void FolderWalk::AfterSubfolder() {
    if (limit_ > 0 && cnt_->NewFiles + cnt_->Newer >= limit_ && !cutShort_) {
        cutShort_ = true;
        progress_.LimitReached();
    }
    NoteStop();
}

// Past the limit no folder is entered, so none need be opened ahead (the prefetch sees
// the stop itself).
void FolderWalk::NoteStop() {
    if (prefetch_ && cutShort_) prefetch_->NoMoreFolders();
}

void FolderWalk::CompareFile(const FileInfo& srcInfo, const NString& name, const Answered& got) {
    const FileStamp s = srcInfo.Kind == FileKind::File
                            ? FileStamp::FromUtc(srcInfo.MtimeSec, offset_)
                            : FileStamp();
    FileStamp d;
    const FileInfo di = got.Item && got.Item->HasDst ? got.Item->Dst : StatDestination(name);
    if (di.Kind == FileKind::File) d = FileStamp::FromUtc(di.MtimeSec, offset_);
    const bool folds = FoldsOntoEarlier(name, di);
    if (s > d) {
        const EntryMark mark = d.Empty() ? EntryMark::New : EntryMark::Newer;
        (mark == EntryMark::New ? cnt_->NewFiles : cnt_->Newer) += 1;
        if (folds) progress_.FoldsOntoEarlier();
        progress_.Listed(mark, rel_, name, s, d);
    } else if (s < d) {
        ++cnt_->Older;
    } else {
        ++cnt_->Equal;
    }
}

// Two names reach one destination file when the destination folds case or Unicode
// forms: the destination's own answers tell it, not a guess about its file system. A
// file the destination does not have yet is no one's; the run sees to those.
bool FolderWalk::FoldsOntoEarlier(const NString& name, const FileInfo& dst) {
    if (dst.Kind != FileKind::File) return false;
    Level& level = levels_.back();
    if (!IsOpen(level.Dst)) return false;
    const std::uint64_t folded = FoldedNameHash(name);
    if (level.Seen.Insert(folded)) return OneDestEntry(level, folded, name);
    return !level.EarlierSources.empty() && EarlierFolderHad(level, folded, name);
}

// Whether a source folder that reached this destination folder before the level's had
// a name of this folded form that reaches a file there.
bool FolderWalk::EarlierFolderHad(Level& level, std::uint64_t folded, const NString& name) {
    if (!level.Earlier) {
        level.Earlier = std::make_unique<EarlierNames>();
        const Folder root = Folder::Open(srcRoot_, FolderUse::Stat);
        for (const std::shared_ptr<const PathNode>& source : level.EarlierSources) {
            const Folder f = root.OpenBelow(source->Rel(), FolderUse::List);
            f.ForEach([&](const DirEntry& e) {
                level.Earlier->ByFolded[FoldedNameHash(e.Name)].push_back(e.Name);
            });
        }
    }
    const auto it = level.Earlier->ByFolded.find(folded);
    if (it == level.Earlier->ByFolded.end()) return false;
    for (const NString& earlier : it->second) {
        if (earlier == name) return true;  // the same name in the one destination folder
        if (StatDestination(earlier).Kind == FileKind::File)
            return OneDestEntry(level, folded, name);
    }
    return false;
}

// A name that met the folded form of a name before it, both reaching a destination
// file: they are one entry there unless the destination's listing holds several entries
// of that form, this name's among them (a folder that does not fold, or folds less).
bool FolderWalk::OneDestEntry(Level& level, std::uint64_t folded, const NString& name) {
    if (!level.Alike) {
        level.Alike = std::make_unique<DestAlike>();
        level.Alike->Load(*level.Dst);
    }
    // A listing that cannot be read cannot tell two entries: nothing is merged then.
    if (!level.Alike->Read) return false;
    return level.Alike->Count(folded) <= 1 || !level.Alike->Holds(folded, name);
}

// The key of the innermost level's subfolder `name` in the destination: that of a folder
// entered before it under a name the destination takes for the same one (Sub, sub).
std::uint64_t FolderWalk::DestFolderKey(Level& child, const NString& name) {
    Level& parent = levels_.back();
    const std::uint64_t folded = FoldedNameHash(name);
    const auto [it, first] = destFolders_.try_emplace(FolderSlot{parent.DstKey, folded});
    child.Path = std::make_shared<const PathNode>(parent.Path, name);
    if (first)
        it->second.Key = ++lastFolderKey_;
    else if (OneDestEntry(parent, folded, name))
        child.EarlierSources = it->second.Sources;
    else
        return ++lastFolderKey_;  // a folder of its own, beside the first
    it->second.Sources.push_back(child.Path);
    return it->second.Key;
}

// A long file loop takes the local time's offset again now and then, as entering a
// folder does.
void FolderWalk::CheckIfDue() {
    if (++sinceCheck_ < kClockEvery) return;
    sinceCheck_ = 0;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastCheck_ < checkInterval_) return;
    offset_ = clock_.UtcOffsetNow();
    lastCheck_ = now;
}

// Opens a level's two folders: the root's by path, a subfolder's by name in the
// innermost level. The source is opened for listing, the destination only for stamps.
// A source folder that is there but could not be opened is reported (one that vanished
// has nothing left out). A destination folder that is missing leaves every file below
// it new; one that is there but could not be opened leaves the level out and is
// reported, so nothing is listed wrongly.
bool FolderWalk::OpenLevel(Level& level, const NString& name, FolderPrefetch::Node* node) {
    if (node && TakePrefetched(level, node)) {
        if (FailedToOpen(level.Src)) NoteUnopened(PathOf(srcRoot_, rel_.size(), name), *level.Src);
        return IsOpen(level.Src);
    }
    const bool root = levels_.empty();
    const Level* parent = root ? nullptr : &levels_.back();
    level.Src =
        Shared(root ? Folder::Open(srcRoot_, FolderUse::List)
                    : OpenWithRoom([&] { return parent->Src->OpenChild(name, FolderUse::List); }));
    if (!level.Src->IsOpen()) {
        if (level.Src->FailedToOpen())
            NoteUnopened(PathOf(srcRoot_, rel_.size(), name), *level.Src);
        return false;
    }
    if (root || IsOpen(parent->Dst)) {
        level.Dst = Shared(root ? Folder::Open(dstRoot_, FolderUse::Stat) : OpenWithRoom([&] {
            return parent->Dst->OpenChild(name, FolderUse::Stat);
        }));
        if (level.Dst->FailedToOpen()) {
            NoteUnopened(PathOf(dstRoot_, rel_.size(), name), *level.Dst);
            level.Src.reset();
            return false;
        }
    }
    return true;
}

// The folders a worker opened, when they are what the walk's own open would give: a
// failure for lack of resources is tried again by the walk, which can make room, and
// so is a destination folder the workers could not open, which leaves the level out.
// The level then lists through the node, unless the workers left its listing to the walk.
bool FolderWalk::TakePrefetched(Level& level, FolderPrefetch::Node* node) {
    FolderPrefetch::Opened got = prefetch_->Take(node, IsOpen(levels_.back().Dst));
    if (!got.Usable) return false;
    level.Src = std::move(got.Src);
    level.Dst = std::move(got.Dst);
    if (got.IdKnown) {
        level.SrcId = got.Id;
        level.SrcIdKnown = true;
    }
    if (got.Lists) level.Node = node;
    return true;
}

// Out of descriptors with outer levels still open: close those and try again; then the
// folders the workers hold.
template <class OpenFn>
Folder FolderWalk::OpenWithRoom(OpenFn open) {
    for (;;) {
        Folder f = open();
        if (f.IsOpen() || !f.LackedResources()) return f;
        if (CloseOuterLevel()) continue;
        if (!prefetch_ || prefetch_->Stopped()) return f;
        prefetch_->Stop();
    }
}

// A link loop has to pass a link (folders have one parent), so identities are taken
// only below the first link, and for the levels above it when first needed.
bool FolderWalk::IsOnPath(Level& child) {
    for (; idsKnown_ < levels_.size(); ++idsKnown_) {
        Level& l = levels_[idsKnown_];
        if (!l.SrcIdKnown) {
            l.SrcId = l.Src->Id();
            l.SrcIdKnown = true;
        }
        ++pathIds_[l.SrcId];
    }
    if (!child.SrcIdKnown) child.SrcId = child.Src->Id();
    child.SrcIdKnown = true;
    return pathIds_.count(child.SrcId) != 0;
}

void FolderWalk::Push(Level&& child, const NString& name) {
    // The parent's entries up to this subfolder are done with: their memory goes now,
    // not when the walk is back, so a deep chain holds no entries on its way down.
    Level& parent = levels_.back();
    if (parent.Node) {
        prefetch_->Consumed(parent.Node, parent.NextItem - (parent.Batch.size() - parent.BatchPos));
        if (parent.BatchPos == parent.Batch.size()) {
            std::vector<FolderPrefetch::Item*>().swap(parent.Batch);
            parent.BatchPos = 0;
        }
    }
    // The child is open, so even the level it was opened from may close now.
    while (levels_.size() + 1 - firstOpen_ > openLevels_ && firstOpen_ < levels_.size())
        CloseLevel(levels_[firstOpen_++]);
    if (IsOpen(child.Dst)) child.DstKey = DestFolderKey(child, name);
    child.RelAt = rel_.size();
    rel_.append(name);
    rel_.push_back(kSep);
    if (!child.Node) child.Reader = std::make_unique<Folder::Reader>(*child.Src);
    if (child.BelowLink && idsKnown_ == levels_.size()) {
        ++pathIds_[child.SrcId];
        ++idsKnown_;
    }
    levels_.push_back(std::move(child));
}

void FolderWalk::Pop() {
    const std::size_t i = levels_.size() - 1;
    if (i < idsKnown_) {
        if (--pathIds_[levels_[i].SrcId] == 0) pathIds_.erase(levels_[i].SrcId);
        idsKnown_ = i;
    }
    if (i > 0 && firstOpen_ == i) {
        ReopenLevel(i - 1, levels_[i]);
        firstOpen_ = i - 1;
    }
    rel_.resize(levels_[i].RelAt);
    DropNode(levels_[i]);
    levels_.pop_back();
    firstOpen_ = std::min(firstOpen_, levels_.size());
}

// Closes the outermost open level, but never the innermost one, which new folders are
// opened from. False when there is none to close.
bool FolderWalk::CloseOuterLevel() {
    if (firstOpen_ + 1 >= levels_.size()) return false;
    CloseLevel(levels_[firstOpen_++]);
    return true;
}

void FolderWalk::CloseLevel(Level& level) {
    if (level.Reader) {
        DirEntry e;
        while (level.Reader->Ok() && level.Reader->Next(e)) level.Rest.push_back(std::move(e));
        level.Reader.reset();
    }
    if (!level.SrcIdKnown) {
        level.SrcId = level.Src->Id();
        level.SrcIdKnown = true;
    }
    level.HadDst = IsOpen(level.Dst);
    if (level.HadDst) level.DstId = level.Dst->Id();
    level.Src.reset();
    level.Dst.reset();
}

// Opens level i again on the way back from its subfolder: through the subfolder's
// parent when that is the same folder (a link leads elsewhere), else by name from
// the root. Only stamps are taken from it now: its listing was kept when it closed.
void FolderWalk::ReopenLevel(std::size_t i, const Level& child) {
    Level& level = levels_[i];
    // Out of descriptors, the workers let theirs go and the open is tried again: a
    // folder is lost only where the walk alone would lose it.
    level.Src = Shared(OpenWithRoom([&] {
        Folder src = child.Src->OpenParent(FolderUse::Stat);
        if (!src.IsOpen() || src.Id() != level.SrcId) src = ReopenByName(i, srcRoot_);
        return src;
    }));
    bool lost = !level.Src->IsOpen();
    if (lost && level.Src->FailedToOpen())
        NoteUnopened(PathOf(srcRoot_, levels_[i + 1].RelAt, {}), *level.Src);
    if (level.HadDst && !lost) {
        level.Dst = Shared(OpenWithRoom([&] {
            Folder dst = IsOpen(child.Dst) ? child.Dst->OpenParent(FolderUse::Stat) : Folder();
            if (!dst.IsOpen() || dst.Id() != level.DstId) dst = ReopenByName(i, dstRoot_);
            return dst;
        }));
        if (level.Dst->FailedToOpen()) {
            NoteUnopened(PathOf(dstRoot_, levels_[i + 1].RelAt, {}), *level.Dst);
            lost = true;
        }
    }
    if (lost) {
        // The rest of this folder cannot be compared; a folder that vanished meanwhile
        // has nothing left to compare.
        level.Rest.clear();
        level.RestPos = 0;
        DropNode(level);
    }
}

Folder FolderWalk::ReopenByName(std::size_t i, const NString& root) const {
    Folder f = Folder::Open(root, FolderUse::Stat);
    for (std::size_t k = 1; k <= i && f.IsOpen(); ++k)
        f = f.OpenChild(NString(NameOf(k)), FolderUse::Stat);
    return f;
}

// The name of level i, 0 < i < the number of levels.
NStringView FolderWalk::NameOf(std::size_t i) const {
    const std::size_t begin = levels_[i].RelAt;
    const std::size_t end = i + 1 < levels_.size() ? levels_[i + 1].RelAt : rel_.size();
    return NStringView(rel_).substr(begin, end - begin - 1);
}

// A folder's path under one of the two roots: the relative folder up to relEnd, then
// the name.
NString FolderWalk::PathOf(const NString& root, std::size_t relEnd, NStringView name) const {
    NString rel = rel_.substr(rootRel_, relEnd - rootRel_);
    rel.append(name);
    if (!rel.empty() && rel.back() == kSep) rel.pop_back();
    if (rel.empty()) return root;
    if (!root.empty() && root.back() == kSep) return root + rel;
    return JoinPath(root, rel);
}

void FolderWalk::NoteUnopened(const NString& path, const Folder& failed) {
    FileFailure f{path, failed.ErrorText()};
    progress_.FolderUnopened(f);
    unopened_.Add(std::move(f));
}

}  // namespace kes
