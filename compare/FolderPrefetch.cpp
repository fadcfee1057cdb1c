#include "FolderPrefetch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>
#include <system_error>
#include <thread>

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
// here (two descriptors each), however long the walk waits: memory and descriptors
// stay bounded however far the workers could run ahead. Only what the walk waits for
// goes past them, one request at a time. With few descriptors allowed the prefetch
// takes an eighth of them, leaving the rest to the walk's own levels and the program.
constexpr std::size_t kAheadEntries = 32768;
constexpr std::size_t kOpenNodes = 128;
constexpr std::size_t kShareOfDescriptors = 8;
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

std::size_t OpenNodesAllowed() {
    const std::size_t limit = OpenFileLimit();
    if (limit == 0) return kOpenNodes;
    return std::clamp<std::size_t>(limit / kShareOfDescriptors, 1, kOpenNodes);
}

bool FailedToOpen(const std::shared_ptr<Folder>& f) {
    return f && f->FailedToOpen();
}

// An entry as read, with the stamp the listing gave where it gave one.
FolderPrefetch::Item ItemOf(DirEntry&& e) {
    FolderPrefetch::Item it;
    it.Name = std::move(e.Name);
    it.Hint = e.Hint;
    it.HasSrc = e.HasInfo;
    it.Src = e.Info;
    return it;
}

}  // namespace

FolderPrefetch::Item& FolderPrefetch::Items::At(std::size_t i) {
    std::vector<Batch>& all = *batches_;
    auto after = std::upper_bound(all.begin(), all.end(), i,
                                  [](std::size_t v, const Batch& b) { return v < b.Start; });
    --after;
    return after->Entries[i - after->Start];
}

void FolderPrefetch::Items::Append(std::vector<Item>&& batch) {
    if (batch.empty()) return;
    Batch b;
    b.Entries = std::make_unique<Item[]>(batch.size());
    std::move(batch.begin(), batch.end(), b.Entries.get());
    b.Start = read_;
    b.Count = batch.size();
    read_ += batch.size();
    if (!batches_) batches_ = std::make_unique<std::vector<Batch>>();
    batches_->push_back(std::move(b));
}

std::size_t FolderPrefetch::Items::DropBefore(std::size_t upTo) {
    upTo = std::min(upTo, read_);
    if (upTo <= base_) return 0;
    const std::size_t dropped = upTo - base_;
    base_ = upTo;
    std::vector<Batch>& all = *batches_;
    std::size_t k = 0;
    while (k < all.size() && all[k].Start + all[k].Count <= base_) ++k;
    if (k == all.size())
        batches_.reset();
    else
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k));
    return dropped;
}

std::size_t FolderPrefetch::Items::Clear() {
    const std::size_t dropped = read_ - base_;
    base_ = read_;
    batches_.reset();
    return dropped;
}

// Everything the workers and the walk share. Each worker holds it, so a worker left in
// a request after the walk has gone still finds what it works on; the last one out
// frees it.
struct FolderPrefetch::State : std::enable_shared_from_this<State> {
    enum class TaskKind { Open, Read, Stat };
    struct Task {
        TaskKind Kind;
        Node* N;
        std::ptrdiff_t Pos;  // -1 for the folder itself, else its first entry
        std::size_t End;     // Stat: one past the last entry
    };
    static bool Before(const Task& a, const Task& b);
    struct Later {
        bool operator()(const Task& a, const Task& b) const { return Before(b, a); }
    };

    State(int inFlight, std::stop_token stop)
        : maxWorkers_(std::max(1, inFlight)), maxOpen_(OpenNodesAllowed()), walkStop_(stop) {}
    ~State() {
        // Readers first: each reads through its node's folder.
        for (Node& n : nodes_) n.Folders.reset();
    }

    template <class Pred>
    void WaitFor(std::unique_lock<std::mutex>& lock, Node* n, bool open, Pred&& ready);
    void AddWorker();
    bool MayRun();
    void Work();
    void Published();
    void Begin(Node* n);
    void Settle(Node* n);
    bool IsGone(Node* n);
    void MarkGone(Node* n);
    void Release(Node* n);
    void PassOver();
    void Leave();
    Node* NewNode(Node* parent);
    void DoneWith(Node* n);
    void EndTask(Node* n);
    void MaybeClose(Node* n);
    void MaybeFree(Node* n);
    void OpenNode(std::unique_lock<std::mutex>& lock, Node* n);
    void ReadEntries(std::unique_lock<std::mutex>& lock, Node* n);
    void StatEntries(std::unique_lock<std::mutex>& lock, Node* n, std::size_t from, std::size_t to);

    int maxWorkers_;
    int workers_ = 0;  // threads alive, in a request or not
    int idle_ = 0;
    int active_ = 0;      // tasks in a request now
    int activeGone_ = 0;  // ... below folders the walk is done with or passed over
    std::size_t maxOpen_;
    std::mutex mu_;
    std::condition_variable workCv_;
    std::condition_variable readyCv_;
    std::priority_queue<Task, std::vector<Task>, Later> queue_;
    std::list<Node> nodes_;
    std::size_t ahead_ = 0;
    std::size_t openNodes_ = 0;
    bool waiting_ = false;
    Node* waitNode_ = nullptr;  // what the walk waits for: its open, or its entries
    bool waitOpen_ = false;
    bool stop_ = false;
    bool stopped_ = false;
    bool noOpen_ = false;
    std::stop_token walkStop_;
};

// True when a comes before b in the depth-first order of the walk: positions are paths
// of entry indexes from the root, compared from the common ancestor. Work waiting in the
// queue lies close to where the workers are, so the common ancestor is near.
bool FolderPrefetch::State::Before(const Task& ta, const Task& tb) {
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
    : s_(std::make_shared<State>(inFlight, stop)) {
    // End pressed on another thread passes over the folders not entered at once, even
    // while the walk waits for an answer in its own folder.
    onStop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
        stop, std::function<void()>([s = s_.get()] { s->PassOver(); }));
}

FolderPrefetch::~FolderPrefetch() {
    onStop_.reset();
    s_->Leave();
}

FolderPrefetch::Node* FolderPrefetch::Start(std::shared_ptr<Folder> src,
                                            std::shared_ptr<Folder> dst) {
    State& s = *s_;
    std::lock_guard<std::mutex> lock(s.mu_);
    Node* root = s.NewNode(nullptr);
    root->Folders = std::make_unique<Node::Held>();
    root->Folders->Src = std::move(src);
    root->Folders->Dst = std::move(dst);
    root->DstTried = true;
    root->Opened = true;
    root->Taken = true;
    root->HoldsOpen = true;
    ++s.openNodes_;
    root->Listing = true;
    // Every folder's identity is taken here, so a loop through a link is seen by the
    // workers as by the walk, wherever above the link it leads.
    root->Id = root->Folders->Src->Id();
    root->IdKnown = true;
    root->Folders->Reader = std::make_unique<Folder::Reader>(*root->Folders->Src);
    ++root->Busy;
    s.queue_.push({State::TaskKind::Read, root, 0, 0});
    for (int i = 0; i < kFirstWorkers; ++i) s.AddWorker();
    return s.workers_ == 0 ? nullptr : root;
}

FolderPrefetch::Node* FolderPrefetch::State::NewNode(Node* parent) {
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

// Workers caught in a request below a folder the walk has passed over do not count:
// the walk may need others meanwhile. Twice the width at most, however many are caught.
void FolderPrefetch::State::AddWorker() {
    if (workers_ - activeGone_ >= maxWorkers_ || workers_ >= 2 * maxWorkers_) return;
    ++idle_;
    ++workers_;
    try {
        std::thread([self = shared_from_this()] { self->Work(); }).detach();
    } catch (const std::system_error&) {
        --idle_;
        --workers_;
        maxWorkers_ = std::max(1, workers_);
    }
}

// The walk's thread simply waits; only how many workers it wants changes meanwhile.
// What it waits for (n's open, or n's entries) may go past the bounds.
template <class Pred>
void FolderPrefetch::State::WaitFor(std::unique_lock<std::mutex>& lock, Node* n, bool open,
                                    Pred&& ready) {
    waitNode_ = n;
    waitOpen_ = open;
    while (!stopped_ && !ready()) {
        waiting_ = true;
        workCv_.notify_all();
        // Still waiting after a slow disk's answer time with every worker in a request:
        // the disk, not the walk, holds the walk back, so half as many requests more go
        // out. On a warm local disk the workers stay few; on a slow one they soon reach
        // the limit.
        if (readyCv_.wait_for(lock, kSlowAnswer, ready)) break;
        if (idle_ == 0)
            for (int i = workers_ / 2 + 1; i > 0; --i) AddWorker();
        if (readyCv_.wait_for(lock, kWaitSlice - kSlowAnswer, ready)) break;
    }
    waiting_ = false;
    waitNode_ = nullptr;
}

FolderPrefetch::Opened FolderPrefetch::Take(Node* n, bool parentDstOpen) {
    State& s = *s_;
    std::unique_lock<std::mutex> lock(s.mu_);
    s.WaitFor(lock, n, true, [&] { return n->Opened; });
    Opened got;
    const Node::Held* h = n->Folders.get();
    got.Usable = !n->Skipped && !n->Gone && h && h->Src && !h->Src->LackedResources() &&
                 n->DstTried == (h->Src->IsOpen() && parentDstOpen) && !FailedToOpen(h->Dst);
    if (got.Usable) {
        got.Src = h->Src;
        got.Dst = h->Dst;
        got.IdKnown = n->IdKnown;
        got.Id = n->Id;
        got.Lists = n->Listing;
    }
    if (!got.Lists) {
        // Read by the walk itself, if entered at all.
        s.DoneWith(n);
        return got;
    }
    n->Taken = true;
    s.MaybeClose(n);
    return got;
}

void FolderPrefetch::NextReady(Node* n, std::size_t from, std::vector<Item*>& out) {
    out.clear();
    State& s = *s_;
    std::unique_lock<std::mutex> lock(s.mu_);
    s.WaitFor(lock, n, false, [&] {
        return (from < n->Items.Read() && n->At(from).Ready) ||
               (n->Listed && from >= n->Items.Read());
    });
    for (std::size_t i = from; i < n->Items.Read() && (s.stopped_ || n->At(i).Ready); ++i)
        out.push_back(&n->At(i));
}

void FolderPrefetch::Consumed(Node* n, std::size_t upTo) {
    State& s = *s_;
    std::lock_guard<std::mutex> lock(s.mu_);
    const bool wasFull = s.ahead_ >= kAheadEntries;
    s.ahead_ -= std::min(s.ahead_, n->Items.DropBefore(upTo));
    if (wasFull && s.ahead_ < kAheadEntries) s.workCv_.notify_all();
}

void FolderPrefetch::Done(Node* n) {
    State& s = *s_;
    std::lock_guard<std::mutex> lock(s.mu_);
    s.DoneWith(n);
}

void FolderPrefetch::State::DoneWith(Node* n) {
    MarkGone(n);
    --n->Holds;
    MaybeClose(n);
    MaybeFree(n);
}

void FolderPrefetch::NoMoreFolders() {
    s_->PassOver();
}

// No folder is entered any more: nothing below those not entered is asked, and what
// they hold is let go unless a worker is in a request there.
void FolderPrefetch::State::PassOver() {
    std::lock_guard<std::mutex> lock(mu_);
    noOpen_ = true;
    for (Node& n : nodes_)
        if (!n.Taken) MarkGone(&n);
    for (Node& n : nodes_)
        if (n.Gone) Release(&n);
    workCv_.notify_all();
    readyCv_.notify_all();
}

// The walk is over: the workers end, and nothing held here waits for the last of them,
// but what a worker is in a request on.
void FolderPrefetch::State::Leave() {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    noOpen_ = true;
    for (Node& n : nodes_) {
        MarkGone(&n);
        Release(&n);
    }
    workCv_.notify_all();
}

// Lets go of a folder's descriptors and entries, unless a worker is in a request on it.
void FolderPrefetch::State::Release(Node* n) {
    if (n->Active > 0) return;
    n->Folders.reset();
    if (n->HoldsOpen) {
        n->HoldsOpen = false;
        --openNodes_;
    }
    if (n->Listing) n->Listed = true;
    ahead_ -= std::min(ahead_, n->Items.Clear());
}

void FolderPrefetch::Stop() {
    State& s = *s_;
    std::unique_lock<std::mutex> lock(s.mu_);
    s.stop_ = true;
    s.workCv_.notify_all();
    // Requests in folders the walk may still need are answered first (it would make
    // them itself); those below folders passed over are left to finish alone.
    s.readyCv_.wait(lock, [&] { return s.active_ == s.activeGone_; });
    s.stopped_ = true;
    for (Node& n : s.nodes_) {
        if (n.Active > 0) continue;
        if (n.Folders && n.Folders->Reader && n.Taken && !n.Gone) {
            Folder::Reader& reader = *n.Folders->Reader;
            std::vector<Item> rest;
            DirEntry e;
            while (reader.Ok() && reader.Next(e)) {
                if (RuleForName(e.Name) == NameRule::Skip) continue;
                rest.push_back(ItemOf(std::move(e)));
            }
            n.Items.Append(std::move(rest));
        }
        n.Folders.reset();
        if (n.Listing) n.Listed = true;
        n.Opened = true;
        if (n.HoldsOpen) {
            n.HoldsOpen = false;
            --s.openNodes_;
        }
    }
    s.readyCv_.notify_all();
}

bool FolderPrefetch::Stopped() const {
    std::lock_guard<std::mutex> lock(s_->mu_);
    return s_->stopped_;
}

// Whether the first task may go now. Work below a folder passed over costs nothing and
// always goes; reads ahead wait for room among the entries, opens for room among the
// descriptors, but for what the walk waits for.
bool FolderPrefetch::State::MayRun() {
    if (queue_.empty()) return false;
    const Task& t = queue_.top();
    if (IsGone(t.N)) return true;
    const bool awaited = waiting_ && t.N == waitNode_ && (t.Kind == TaskKind::Open) == waitOpen_;
    switch (t.Kind) {
        case TaskKind::Stat:
            return true;
        case TaskKind::Read:
            return awaited || ahead_ < kAheadEntries;
        case TaskKind::Open:
            return awaited || noOpen_ || openNodes_ < maxOpen_;
    }
    return true;
}

void FolderPrefetch::State::Work() {
    LowerThisThreadsPriority();
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        workCv_.wait(lock, [&] { return stop_ || MayRun(); });
        if (stop_) break;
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
    --idle_;
    --workers_;
}

void FolderPrefetch::State::Published() {
    if (waiting_) readyCv_.notify_one();
    if (idle_ > 0 && MayRun()) workCv_.notify_one();
}

// A task goes into a request on n, outside the lock.
void FolderPrefetch::State::Begin(Node* n) {
    ++n->Active;
    ++active_;
    if (n->Gone) ++activeGone_;
}

// ... and is back under the lock.
void FolderPrefetch::State::Settle(Node* n) {
    --n->Active;
    --active_;
    if (n->Gone) --activeGone_;
    if (stop_) readyCv_.notify_all();
}

// Work below a folder the walk is done with, or passed over (past the limit, at End, a
// loop), is not done: nobody will ask for it.
bool FolderPrefetch::State::IsGone(Node* n) {
    int up = 0;
    for (const Node* a = n; a && up < kGoneLookUp; a = a->Parent, ++up)
        if (a->Gone) {
            MarkGone(n);
            return true;
        }
    return false;
}

void FolderPrefetch::State::MarkGone(Node* n) {
    if (n->Gone) return;
    n->Gone = true;
    n->PassedOver.store(true, std::memory_order_relaxed);
    activeGone_ += n->Active;
}

void FolderPrefetch::State::EndTask(Node* n) {
    --n->Busy;
    if (n->Gone) Release(n);
    MaybeClose(n);
    MaybeFree(n);
}

// Folders are held here only while work needs them and the walk has not yet taken them.
void FolderPrefetch::State::MaybeClose(Node* n) {
    if (!n->HoldsOpen || n->Busy > 0 || !(n->Taken || n->Gone) || (n->Listing && !n->Listed))
        return;
    n->Folders.reset();
    n->HoldsOpen = false;
    --openNodes_;
    if (openNodes_ + 1 == maxOpen_) workCv_.notify_all();
}

// A node goes once neither the walk nor a task nor a child needs it; its parent may
// follow. A loop, not recursion: a deep tree's chain can be long.
void FolderPrefetch::State::MaybeFree(Node* n) {
    while (n && n->Holds == 0 && n->Busy == 0 && n->Active == 0) {
        Node* parent = n->Parent;
        if (n->HoldsOpen) --openNodes_;
        n->Folders.reset();
        ahead_ -= std::min(ahead_, n->Items.Clear());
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
// Its name is its item's in the parent, there until the walk is past it.
void FolderPrefetch::State::OpenNode(std::unique_lock<std::mutex>& lock, Node* n) {
    Node* p = n->Parent;
    if (noOpen_ || walkStop_.stop_requested() || !p->HoldsOpen || IsGone(n) ||
        n->Index < p->Items.Base()) {
        n->Skipped = n->Opened = true;
        EndTask(n);
        EndTask(p);
        Published();
        return;
    }
    const NString name = p->At(n->Index).Name;
    std::shared_ptr<Folder> parentSrc = p->Folders->Src, parentDst = p->Folders->Dst;
    ++openNodes_;
    Begin(n);
    lock.unlock();
    auto src = std::make_shared<Folder>(parentSrc->OpenChild(name, FolderUse::List));
    std::shared_ptr<Folder> dst;
    const bool dstTried = src->IsOpen() && parentDst && parentDst->IsOpen();
    if (dstTried) dst = std::make_shared<Folder>(parentDst->OpenChild(name, FolderUse::Stat));
    FolderId id{};
    bool idKnown = false;
    if (src->IsOpen()) {
        id = src->Id();
        idKnown = true;
    }
    parentSrc.reset();
    parentDst.reset();
    lock.lock();
    Settle(n);
    if (n->Gone || stop_) {
        // Passed over meanwhile, or the walk opens it itself: its folders go at once.
        --openNodes_;
        n->Skipped = n->Opened = true;
        src.reset();
        dst.reset();
        EndTask(n);
        EndTask(p);
        Published();
        return;
    }
    bool loop = false;
    if (idKnown && n->BelowLink) {
        std::size_t up = 0;
        for (const Node* a = p; a && up < kLoopLookUp; a = a->Parent, ++up)
            if (a->IdKnown && a->Id == id) loop = true;
    }
    n->Folders = std::make_unique<Node::Held>();
    Node::Held& h = *n->Folders;
    h.Src = std::move(src);
    h.Dst = std::move(dst);
    n->DstTried = dstTried;
    n->Id = id;
    n->IdKnown = idKnown;
    n->HoldsOpen = true;
    n->Opened = true;
    if (h.Src->IsOpen() && !loop && !(dstTried && h.Dst->FailedToOpen())) {
        n->Listing = true;
        h.Reader = std::make_unique<Folder::Reader>(*h.Src);
        ++n->Busy;
        ReadEntries(lock, n);
    }
    EndTask(n);
    EndTask(p);
    Published();
}

// Takes the next batch of entries and gives them to stat tasks; comes back for more.
void FolderPrefetch::State::ReadEntries(std::unique_lock<std::mutex>& lock, Node* n) {
    Node::Held* h = IsGone(n) ? nullptr : n->Folders.get();
    Folder::Reader* reader = h ? h->Reader.get() : nullptr;
    // The reader reads through the folder's descriptor: it stays open meanwhile.
    std::shared_ptr<Folder> folder = h ? h->Src : nullptr;
    Begin(n);
    lock.unlock();
    std::vector<Item> batch;
    bool more = false;
    if (reader && reader->Ok()) {
        DirEntry e;
        while (!n->PassedOver.load(std::memory_order_relaxed) && reader->Next(e)) {
            if (RuleForName(e.Name) == NameRule::Skip) continue;
            batch.push_back(ItemOf(std::move(e)));
            if (batch.size() == kReadBatch) {
                more = true;
                break;
            }
        }
    }
    lock.lock();
    Settle(n);
    folder.reset();
    if (n->Gone) {
        batch.clear();
        more = false;
    }
    const std::size_t first = n->Items.Read();
    ahead_ += batch.size();
    n->Items.Append(std::move(batch));
    const std::size_t read = n->Items.Read();
    for (std::size_t i = first; i < read; i += kStatBatch) {
        ++n->Busy;
        queue_.push(
            {TaskKind::Stat, n, static_cast<std::ptrdiff_t>(i), std::min(read, i + kStatBatch)});
    }
    if (more) {
        queue_.push({TaskKind::Read, n, static_cast<std::ptrdiff_t>(read), 0});
    } else {
        n->Listed = true;
        if (n->Folders) n->Folders->Reader.reset();
        EndTask(n);
    }
    Published();
}

// The same requests per entry as the walk makes, in the same cases; none below a
// folder the walk has passed over, even in the middle of a batch.
void FolderPrefetch::State::StatEntries(std::unique_lock<std::mutex>& lock, Node* n,
                                        std::size_t from, std::size_t to) {
    if (IsGone(n) || from < n->Items.Base() || !n->Folders) {
        EndTask(n);
        Published();
        return;
    }
    std::vector<Item*> items;
    for (std::size_t i = from; i < to; ++i) items.push_back(&n->At(i));
    const std::shared_ptr<Folder> src = n->Folders->Src, dst = n->Folders->Dst;
    const bool dstOpen = dst && dst->IsOpen();
    Begin(n);
    lock.unlock();
    std::vector<std::size_t> folders;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (n->PassedOver.load(std::memory_order_relaxed)) break;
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
        if (it.Hint != FileKind::None && !it.HasSrc) {
            it.Src = src->StatChild(it.Name);
            it.HasSrc = true;
        }
        if (dstOpen) it.Dst = dst->StatChild(it.Name);
        it.HasDst = true;
    }
    lock.lock();
    Settle(n);
    if (n->Gone) {
        EndTask(n);
        Published();
        return;
    }
    for (const std::size_t k : folders) {
        Item& it = *items[k];
        Node* c = NewNode(n);
        c->Index = from + k;
        // Told a folder only by a stat: a link, or a file system without types.
        c->BelowLink = it.Hint == FileKind::None || n->BelowLink;
        ++n->Busy;  // the child opens itself from this folder
        ++c->Busy;  // ... and stays while its open waits
        queue_.push({TaskKind::Open, c, -1, 0});
        it.Child = c;
    }
    for (Item* it : items) it->Ready = true;
    EndTask(n);
    Published();
}

}  // namespace kes
