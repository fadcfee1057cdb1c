#include "FolderPrefetch.h"

#include <algorithm>
#include <system_error>

#include "WalkNames.h"
#include "WorkerThread.h"

namespace kes {

namespace {

// Entries stat'ed by one task: small enough that a folder of fifty files is spread over
// several workers on a slow disk, large enough that a warm local disk is not slowed by
// the hand-over.
constexpr std::size_t kStatBatch = 16;
// Entries taken from a folder enumeration by one task, so a huge folder is not read
// whole before its first entries are listed.
constexpr std::size_t kReadBatch = 1024;
// At most this many entries read ahead of the walk, and this many folders held open
// here, unless the walk waits: memory and descriptors stay bounded however far the
// workers could run ahead.
constexpr std::size_t kAheadEntries = 32768;
constexpr std::size_t kOpenNodes = 128;
// How far up a folder below a link looks for itself; a loop through a link to a folder
// further up is still stopped by the walk, only later here.
constexpr std::size_t kLoopLookUp = 4096;
// How far up a task looks for a folder the walk has given up, above its own.
constexpr int kGoneLookUp = 16;
// Workers at the start; more are added while the walk waits on the disk, once a wait
// has lasted this long (a local disk answers in microseconds, a share in milliseconds).
constexpr int kFirstWorkers = 2;
constexpr std::chrono::milliseconds kSlowAnswer{1};
// How often a waiting walk looks again whether more workers are wanted.
constexpr std::chrono::milliseconds kWaitSlice{5};

}  // namespace

// True when a comes before b in the depth-first order of the walk: positions are paths
// of entry indexes from the root, compared from the common ancestor. Work waiting in the
// queue lies close to where the workers are, so the common ancestor is near.
bool FolderPrefetch::Before(const Task& ta, const Task& tb) {
    const Node* a = ta.N;
    const Node* b = tb.N;
    std::ptrdiff_t ai = ta.Pos, bi = tb.Pos;
    bool aBelow = false, bBelow = false;
    auto lift = [](const Node*& n, std::ptrdiff_t& i, bool& below) {
        i = static_cast<std::ptrdiff_t>(n->Index);
        n = n->Parent;
        below = true;
    };
    while (a->Depth > b->Depth) lift(a, ai, aBelow);
    while (b->Depth > a->Depth) lift(b, bi, bBelow);
    while (a != b) {
        lift(a, ai, aBelow);
        lift(b, bi, bBelow);
    }
    if (ai != bi) return ai < bi;
    return !aBelow && bBelow;
}

FolderPrefetch::FolderPrefetch(int inFlight, std::stop_token stop)
    : maxWorkers_(std::max(1, inFlight)), walkStop_(stop) {}

FolderPrefetch::~FolderPrefetch() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    workCv_.notify_all();
    for (auto& t : threads_) t.join();
    // Readers first: each reads through its node's folder.
    for (Node& n : nodes_) n.Reader.reset();
}

FolderPrefetch::Node* FolderPrefetch::Start(std::shared_ptr<Folder> src,
                                            std::shared_ptr<Folder> dst) {
    std::lock_guard<std::mutex> lock(mu_);
    Node* root = NewNode(nullptr);
    root->Src = std::move(src);
    root->Dst = std::move(dst);
    root->DstTried = true;
    root->Opened = true;
    root->Taken = true;
    root->HoldsOpen = true;
    ++openNodes_;
    root->Listing = true;
    // Every folder's identity is taken here, so a loop through a link is seen by the
    // workers as by the walk, wherever above the link it leads.
    root->Id = root->Src->Id();
    root->IdKnown = true;
    root->Reader = std::make_unique<Folder::Reader>(*root->Src);
    ++root->Busy;
    Push({TaskKind::Read, root, 0, 0});
    for (int i = 0; i < kFirstWorkers; ++i) AddWorker();
    return threads_.empty() ? nullptr : root;
}

FolderPrefetch::Node* FolderPrefetch::NewNode(Node* parent) {
    nodes_.emplace_back();
    Node* n = &nodes_.back();
    n->Self = std::prev(nodes_.end());
    n->Parent = parent;
    n->Holds = 1;  // the walk's
    if (parent) {
        n->Depth = parent->Depth + 1;
        ++parent->Holds;
    }
    return n;
}

void FolderPrefetch::AddWorker() {
    if (static_cast<int>(threads_.size()) >= maxWorkers_) return;
    ++idle_;
    try {
        threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
        --idle_;
        maxWorkers_ = static_cast<int>(threads_.size());
    }
}

// The walk's thread simply waits; only how many workers it wants changes meanwhile.
template <class Pred>
void FolderPrefetch::WaitFor(std::unique_lock<std::mutex>& lock, Pred&& ready) {
    while (!stopped_ && !ready()) {
        waiting_ = true;
        workCv_.notify_all();
        // Still waiting after a slow disk's answer time with every worker in a request:
        // the disk, not the walk, holds the walk back, so half as many requests more go
        // out. On a warm local disk the workers stay few; on a slow one they soon reach
        // the limit.
        if (readyCv_.wait_for(lock, kSlowAnswer, ready)) break;
        if (idle_ == 0)
            for (std::size_t i = threads_.size() / 2 + 1; i > 0; --i) AddWorker();
        if (readyCv_.wait_for(lock, kWaitSlice - kSlowAnswer, ready)) break;
    }
    waiting_ = false;
}

void FolderPrefetch::WaitOpened(Node* n) {
    std::unique_lock<std::mutex> lock(mu_);
    WaitFor(lock, [&] { return n->Opened; });
}

void FolderPrefetch::Taken(Node* n) {
    std::lock_guard<std::mutex> lock(mu_);
    n->Taken = true;
    MaybeClose(n);
}

void FolderPrefetch::NextReady(Node* n, std::size_t from, std::vector<Item*>& out) {
    out.clear();
    std::unique_lock<std::mutex> lock(mu_);
    WaitFor(lock, [&] {
        return (from < n->Read && n->At(from).Ready) || (n->Listed && from >= n->Read);
    });
    for (std::size_t i = from; i < n->Read && (stopped_ || n->At(i).Ready); ++i)
        out.push_back(&n->At(i));
}

void FolderPrefetch::Consumed(Node* n, std::size_t upTo) {
    std::lock_guard<std::mutex> lock(mu_);
    const bool wasFull = ahead_ >= kAheadEntries;
    while (n->Base < upTo && !n->Items.empty()) {
        n->Items.pop_front();
        ++n->Base;
        if (ahead_ > 0) --ahead_;
    }
    if (wasFull && ahead_ < kAheadEntries) workCv_.notify_all();
}

void FolderPrefetch::Done(Node* n) {
    std::lock_guard<std::mutex> lock(mu_);
    n->Gone = true;
    n->Taken = true;
    --n->Holds;
    MaybeClose(n);
    MaybeFree(n);
}

void FolderPrefetch::NoMoreFolders() {
    std::lock_guard<std::mutex> lock(mu_);
    noOpen_ = true;
}

void FolderPrefetch::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    workCv_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
    for (Node& n : nodes_) {
        if (n.Reader) {
            DirEntry e;
            while (n.Reader->Ok() && n.Reader->Next(e)) {
                if (RuleForName(e.Name) == NameRule::Skip) continue;
                Item it;
                it.Name = std::move(e.Name);
                it.Hint = e.Hint;
                n.Items.push_back(std::move(it));
                ++n.Read;
            }
            n.Reader.reset();
        }
        if (n.Listing) n.Listed = true;
        n.Src.reset();
        n.Dst.reset();
        n.Opened = true;
    }
    openNodes_ = 0;
    readyCv_.notify_all();
}

bool FolderPrefetch::MayRun() const {
    if (queue_.empty()) return false;
    if (waiting_) return true;
    if (ahead_ >= kAheadEntries) return false;
    return queue_.top().Kind != TaskKind::Open || openNodes_ < kOpenNodes;
}

void FolderPrefetch::Work() {
    LowerThisThreadsPriority();
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        workCv_.wait(lock, [&] { return stop_ || MayRun(); });
        if (stop_) return;
        --idle_;
        const Task t = queue_.top();
        queue_.pop();
        // One more worker is woken while work is left, and it wakes the next: as many
        // as there is work for, without waking all of them for each answer.
        if (idle_ > 0 && MayRun()) workCv_.notify_one();
        switch (t.Kind) {
            case TaskKind::Open:
                OpenNode(lock, t.N);
                break;
            case TaskKind::Read:
                ReadEntries(lock, t.N);
                break;
            case TaskKind::Stat:
                StatEntries(lock, t.N, static_cast<std::size_t>(t.Pos), t.End);
                break;
        }
        ++idle_;
    }
}

void FolderPrefetch::Published() {
    if (waiting_) readyCv_.notify_one();
    if (idle_ > 0 && MayRun()) workCv_.notify_one();
}

void FolderPrefetch::Push(const Task& t) {
    queue_.push(t);
}

// Work below a folder the walk is done with, or passed over (past the limit, at End, a
// loop), is not done: nobody will ask for it.
bool FolderPrefetch::IsGone(Node* n) {
    int up = 0;
    for (const Node* a = n; a && up < kGoneLookUp; a = a->Parent, ++up)
        if (a->Gone) {
            n->Gone = true;
            return true;
        }
    return false;
}

void FolderPrefetch::EndTask(Node* n) {
    --n->Busy;
    MaybeClose(n);
    MaybeFree(n);
}

// Folders are held here only while work needs them and the walk has not yet taken them.
void FolderPrefetch::MaybeClose(Node* n) {
    if (!n->HoldsOpen || n->Busy > 0 || !n->Taken || (n->Listing && !n->Listed)) return;
    n->Reader.reset();
    n->Src.reset();
    n->Dst.reset();
    n->HoldsOpen = false;
    --openNodes_;
    if (openNodes_ + 1 == kOpenNodes) workCv_.notify_all();
}

// A node goes once neither the walk nor a task nor a child needs it; its parent may
// follow. A loop, not recursion: a deep tree's chain can be long.
void FolderPrefetch::MaybeFree(Node* n) {
    while (n && n->Holds == 0 && n->Busy == 0) {
        Node* parent = n->Parent;
        if (n->HoldsOpen) --openNodes_;
        n->Reader.reset();
        nodes_.erase(n->Self);
        n = nullptr;
        if (parent) {
            --parent->Holds;
            n = parent;
        }
    }
}

// Opens a folder as the walk enters it: the source for listing, the destination for
// stamps when its parent's is open; and tells a folder that leads back to one above.
void FolderPrefetch::OpenNode(std::unique_lock<std::mutex>& lock, Node* n) {
    Node* p = n->Parent;
    if (noOpen_ || walkStop_.stop_requested() || !p->HoldsOpen || IsGone(n)) {
        n->Skipped = n->Opened = true;
        EndTask(n);
        EndTask(p);
        Published();
        return;
    }
    std::shared_ptr<Folder> parentSrc = p->Src, parentDst = p->Dst;
    ++openNodes_;
    lock.unlock();
    auto src = std::make_shared<Folder>(parentSrc->OpenChild(n->Name, FolderUse::List));
    std::shared_ptr<Folder> dst;
    const bool dstTried = src->IsOpen() && parentDst && parentDst->IsOpen();
    if (dstTried) dst = std::make_shared<Folder>(parentDst->OpenChild(n->Name, FolderUse::Stat));
    FolderId id{};
    bool idKnown = false;
    if (src->IsOpen()) {
        id = src->Id();
        idKnown = true;
    }
    lock.lock();
    bool loop = false;
    if (idKnown && n->BelowLink) {
        std::size_t up = 0;
        for (const Node* a = p; a && up < kLoopLookUp; a = a->Parent, ++up)
            if (a->IdKnown && a->Id == id) loop = true;
    }
    n->Src = std::move(src);
    n->Dst = std::move(dst);
    n->DstTried = dstTried;
    n->Id = id;
    n->IdKnown = idKnown;
    n->HoldsOpen = true;
    n->Opened = true;
    if (n->Src->IsOpen() && !loop && !(dstTried && n->Dst->FailedToOpen())) {
        n->Listing = true;
        n->Reader = std::make_unique<Folder::Reader>(*n->Src);
        ++n->Busy;
        ReadEntries(lock, n);
    }
    EndTask(n);
    EndTask(p);
    Published();
}

// Takes the next batch of entries and gives them to stat tasks; comes back for more.
void FolderPrefetch::ReadEntries(std::unique_lock<std::mutex>& lock, Node* n) {
    Folder::Reader* reader = IsGone(n) ? nullptr : n->Reader.get();
    lock.unlock();
    std::vector<Item> batch;
    bool more = false;
    if (reader && reader->Ok()) {
        DirEntry e;
        while (reader->Next(e)) {
            if (RuleForName(e.Name) == NameRule::Skip) continue;
            Item it;
            it.Name = std::move(e.Name);
            it.Hint = e.Hint;
            batch.push_back(std::move(it));
            if (batch.size() == kReadBatch) {
                more = true;
                break;
            }
        }
    }
    lock.lock();
    const std::size_t first = n->Read;
    for (auto& it : batch) n->Items.push_back(std::move(it));
    n->Read += batch.size();
    ahead_ += batch.size();
    for (std::size_t i = first; i < n->Read; i += kStatBatch) {
        ++n->Busy;
        Push(
            {TaskKind::Stat, n, static_cast<std::ptrdiff_t>(i), std::min(n->Read, i + kStatBatch)});
    }
    if (more) {
        Push({TaskKind::Read, n, static_cast<std::ptrdiff_t>(n->Read), 0});
    } else {
        n->Listed = true;
        n->Reader.reset();
        EndTask(n);
    }
    Published();
}

// The same requests per entry as the walk makes, in the same cases.
void FolderPrefetch::StatEntries(std::unique_lock<std::mutex>& lock, Node* n, std::size_t from,
                                 std::size_t to) {
    std::vector<Item*> items;
    for (std::size_t i = from; i < to; ++i) items.push_back(&n->At(i));
    const std::shared_ptr<Folder> src = n->Src, dst = n->Dst;
    const bool dstOpen = dst && dst->IsOpen();
    if (IsGone(n)) items.clear();
    lock.unlock();
    std::vector<std::size_t> folders;
    for (std::size_t k = 0; k < items.size(); ++k) {
        Item& it = *items[k];
        FileKind kind = it.Hint;
        if (kind == FileKind::None) {
            it.Src = src->StatChild(it.Name);
            it.HasSrc = true;
            kind = it.Src.Kind;
        }
        if (kind == FileKind::Folder) {
            folders.push_back(k);
            continue;
        }
        // Never compared, so never stat'ed.
        if (RuleForName(it.Name) == NameRule::FolderOnly) continue;
        if (it.Hint != FileKind::None) {
            it.Src = src->StatChild(it.Name);
            it.HasSrc = true;
        }
        if (dstOpen) it.Dst = dst->StatChild(it.Name);
        it.HasDst = true;
    }
    lock.lock();
    for (const std::size_t k : folders) {
        Item& it = *items[k];
        Node* c = NewNode(n);
        c->Index = from + k;
        c->Name = it.Name;
        // Told a folder only by a stat: a link, or a file system without types.
        c->BelowLink = it.Hint == FileKind::None || n->BelowLink;
        ++n->Busy;  // the child opens itself from this folder
        ++c->Busy;  // ... and stays while its open waits
        Push({TaskKind::Open, c, -1, 0});
        it.Child = c;
    }
    for (std::size_t i = from; i < to; ++i) n->At(i).Ready = true;
    EndTask(n);
    Published();
}

}  // namespace kes
