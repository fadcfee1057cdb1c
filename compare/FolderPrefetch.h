// Worker threads that open and read folders and take the stamps of both sides ahead of
// the folder walk, serving first what the walk will need first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <vector>

#include "FileSystem.h"

namespace kes {

// The folder walk stays the one place that decides what is listed, counted, entered
// and reported; this only answers its file system questions early. Whatever it could
// not answer as the walk would have (a folder it could not open, for lack of resources
// or on the destination side,
// a loop it stopped at, work left when it was stopped) the walk asks again itself.
// The workers share the prefetch's state and are never waited for once the walk has
// passed over what they ask: a worker caught in a request on a hung mount finishes it
// alone, and the state goes with the last of them.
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

    // The entries of a folder read so far and not yet consumed by the walk, in the read
    // batches they came in: an entry keeps its place until the walk has consumed it,
    // and a batch is freed as soon as the walk is past it.
    class Items {
      public:
        Item& At(std::size_t i);
        // Appends a batch; returns nothing, the new entries follow the last one.
        void Append(std::vector<Item>&& batch);
        // Drops the entries before upTo; gives how many were dropped.
        std::size_t DropBefore(std::size_t upTo);
        // Drops them all; gives how many were dropped.
        std::size_t Clear();
        std::size_t Read() const { return read_; }
        std::size_t Base() const { return base_; }

      private:
        struct Batch {
            std::unique_ptr<Item[]> Entries;
            std::size_t Start = 0;
            std::size_t Count = 0;
        };
        // Allocated only while entries are held: a folder done with costs a pointer.
        std::unique_ptr<std::vector<Batch>> batches_;
        std::size_t base_ = 0;  // entries already dropped from the front
        std::size_t read_ = 0;  // entries read so far
    };

    // A folder of the source tree with its destination counterpart. The name is the one
    // of its item in the parent, where the open takes it from.
    struct Node {
        Node* Parent = nullptr;
        std::size_t Index = 0;  // of its item in the parent
        std::uint32_t Depth = 0;
        int Busy = 0;    // tasks that still need its folders
        int Holds = 0;   // children alive, and the walk while it may come
        int Active = 0;  // tasks running on it now, outside the lock
        bool BelowLink = false;
        bool Opened = false;  // the open was tried (or given up when Skipped)
        bool Skipped = false;
        bool DstTried = false;
        bool IdKnown = false;
        bool Listing = false;  // its entries are read here
        bool Listed = false;   // ... and all are read
        bool Taken = false;    // the walk has its folders, or will never want them
        bool HoldsOpen = false;
        bool Gone = false;  // the walk is done with it or passed over it
        // Gone, as a worker in a request on it sees without the lock: it asks no more.
        std::atomic<bool> PassedOver{false};
        FolderId Id{};
        // What only a folder held open here has: a deep walk's path keeps its nodes,
        // not their folders.
        struct Held {
            std::shared_ptr<Folder> Src, Dst;
            std::unique_ptr<Folder::Reader> Reader;  // reads through Src
        };
        std::unique_ptr<Held> Folders;
        FolderPrefetch::Items Items;
        std::list<Node>::iterator Self;

        Item& At(std::size_t i) { return Items.At(i); }
    };

    // inFlight: the most file system requests outstanding at once (one worker each).
    // Once stop is raised no folder is opened ahead and nothing more is asked below
    // the folders the walk has not entered: the walk enters none.
    FolderPrefetch(int inFlight, std::stop_token stop);
    // Returns at once: workers still in a request finish it alone.
    ~FolderPrefetch();
    FolderPrefetch(const FolderPrefetch&) = delete;
    FolderPrefetch& operator=(const FolderPrefetch&) = delete;

    // Starts on the walk's root folders, which the walk opened. Null when no worker
    // thread could be started.
    Node* Start(std::shared_ptr<Folder> src, std::shared_ptr<Folder> dst);

    // What the walk takes of a folder opened ahead.
    struct Opened {
        bool Usable = false;  // the folders are what the walk's own open would give
        bool Lists = false;   // its entries come through the node
        std::shared_ptr<Folder> Src, Dst;
        bool IdKnown = false;
        FolderId Id{};
    };
    // Waits until n's open was tried (or the prefetch stopped) and gives its folders.
    // The walk keeps n only when they are usable and listed here: otherwise n is done.
    // parentDstOpen: the walk's destination folder of n's parent is open.
    Opened Take(Node* n, bool parentDstOpen);
    // The next items of n from index `from` on that are answered, at least one unless
    // the folder has no more; after Stop, all that were read, answered or not. The
    // pointers stay valid until Consumed.
    void NextReady(Node* n, std::size_t from, std::vector<Item*>& out);
    // The walk is done with n's items before upTo.
    void Consumed(Node* n, std::size_t upTo);
    // The walk is done with n: it will ask nothing more of it or of its children.
    void Done(Node* n);
    // After the limit or End no folder is entered: none is opened ahead either, and
    // nothing more is asked in the folders the walk has not entered.
    void NoMoreFolders();
    // Ends the workers' tasks in the folders the walk may still need and closes every
    // folder held here (the walk's own stay open); what was left unread is read to the
    // end first. The walk then asks the rest itself.
    void Stop();
    bool Stopped() const;

  private:
    struct State;
    std::shared_ptr<State> s_;
    std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;
};

}  // namespace kes
