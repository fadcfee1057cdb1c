// Worker threads that open and read folders and take the stamps of both sides ahead of
// the folder walk, serving first what the walk will need first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <queue>
#include <stop_token>
#include <thread>
#include <vector>

#include "FileSystem.h"

namespace kes {

// The folder walk stays the one place that decides what is listed, counted, entered
// and reported; this only answers its file system questions early. Whatever it could
// not answer as the walk would have (a folder it could not open, for lack of resources
// or on the destination side,
// a loop it stopped at, work left when it was stopped) the walk asks again itself.
class FolderPrefetch {
  public:
    struct Node;

    // One entry of a folder, in the enumeration's order ("." and ".." left out).
    struct Item {
        NString Name;
        FileKind Hint = FileKind::None;
        bool HasSrc = false;  // Src is the stat the walk would take of this entry
        bool HasDst = false;  // Dst is the destination stamp the walk would take
        bool Ready = false;   // all the walk asks of this entry is answered
        FileInfo Src;
        FileInfo Dst;
        Node* Child = nullptr;  // the subfolder, being opened ahead
    };

    // A folder of the source tree with its destination counterpart.
    struct Node {
        Node* Parent = nullptr;
        NString Name;
        std::size_t Index = 0;  // of its item in the parent
        std::size_t Depth = 0;
        bool BelowLink = false;
        bool Opened = false;  // the open was tried (or given up when Skipped)
        bool Skipped = false;
        bool DstTried = false;
        std::shared_ptr<Folder> Src, Dst;
        bool IdKnown = false;
        FolderId Id{};
        bool Listing = false;  // its entries are read here
        bool Listed = false;   // ... and all are read
        std::deque<Item> Items;
        std::size_t Base = 0;  // items already dropped from the front
        std::size_t Read = 0;  // items read so far
        std::unique_ptr<Folder::Reader> Reader;
        int Busy = 0;        // tasks that still need its folders
        int Holds = 0;       // children alive, and the walk while it may come
        bool Taken = false;  // the walk has its folders, or will never want them
        bool HoldsOpen = false;
        bool Gone = false;  // the walk is done with it
        std::list<Node>::iterator Self;

        Item& At(std::size_t i) { return Items[i - Base]; }
    };

    // inFlight: the most file system requests outstanding at once (one worker each).
    // Once stop is raised no folder is opened ahead: the walk enters none.
    FolderPrefetch(int inFlight, std::stop_token stop);
    ~FolderPrefetch();
    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // Starts on the walk's root folders, which the walk opened. Null when no worker
    // thread could be started.
    Node* Start(std::shared_ptr<Folder> src, std::shared_ptr<Folder> dst);

    // Waits until n's open was tried (or the prefetch stopped).
    void WaitOpened(Node* n);
    // The walk takes n's folders (copies of the pointers), or will never enter it.
    void Taken(Node* n);
    // The next items of n from index `from` on that are answered, at least one unless
    // the folder has no more; after Stop, all that were read, answered or not. The
    // pointers stay valid until Consumed.
    void NextReady(Node* n, std::size_t from, std::vector<Item*>& out);
    void Consumed(Node* n, std::size_t upTo);
    // The walk is done with n: it will ask nothing more of it or of its children.
    void Done(Node* n);
    // After the limit or End no folder is entered: none is opened ahead either.
    void NoMoreFolders();
    // Ends the workers and closes every folder held here (the walk's own stay open);
    // what was left unread is read to the end first. The walk then asks the rest itself.
    void Stop();
    bool Stopped() const { return stopped_; }

  private:
    enum class TaskKind { Open, Read, Stat };
    struct Task {
        TaskKind Kind;
        Node* N;
        std::ptrdiff_t Pos;  // -1 for the folder itself, else its first entry
        std::size_t End;     // Stat: one past the last entry
    };
    struct Later {
        bool operator()(const Task& a, const Task& b) const { return Before(b, a); }
    };
    static bool Before(const Task& a, const Task& b);

    template <class Pred>
    void WaitFor(std::unique_lock<std::mutex>& lock, Pred&& ready);
    void AddWorker();
    bool MayRun() const;
    void Work();
    void Published();
    void Push(const Task& t);
    bool IsGone(Node* n);
    Node* NewNode(Node* parent);
    void EndTask(Node* n);
    void MaybeClose(Node* n);
    void MaybeFree(Node* n);
    void OpenNode(std::unique_lock<std::mutex>& lock, Node* n);
    void ReadEntries(std::unique_lock<std::mutex>& lock, Node* n);
    void StatEntries(std::unique_lock<std::mutex>& lock, Node* n, std::size_t from, std::size_t to);

    int maxWorkers_;
    int idle_ = 0;
    std::mutex mu_;
    std::condition_variable workCv_;
    std::condition_variable readyCv_;
    std::priority_queue<Task, std::vector<Task>, Later> queue_;
    std::vector<std::thread> threads_;
    std::list<Node> nodes_;
    std::size_t ahead_ = 0;
    std::size_t openNodes_ = 0;
    bool waiting_ = false;
    bool stop_ = false;
    bool stopped_ = false;
    bool noOpen_ = false;
    std::stop_token walkStop_;
};

}  // namespace kes
