// The platform file layer: what the walk and the run need of the file system,
// with native strings and descriptor-relative access where the OS has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "NativeString.h"
#include "Path.h"
#include "SystemError.h"

namespace kes {

enum class FileKind : std::uint8_t { None, File, Folder, Other };

struct FileInfo {
    FileKind Kind = FileKind::None;
    std::int64_t MtimeSec = 0;  // seconds since 1970-01-01 UTC
    std::int32_t MtimeNsec = 0;
    std::uint64_t Size = 0;  // bytes, for files
};

// Stat with links followed. Kind None when the path names nothing (or cannot be stat'ed).
FileInfo StatPath(const NString& path);

// Identity of a folder, used to stop link loops.
struct FolderId {
    std::uint64_t Dev = 0;
    std::uint64_t Ino = 0;
    bool operator==(const FolderId&) const = default;
};

// One entry of a folder enumeration.
struct DirEntry {
    NString Name;
    // Folder when the entry is known to be a folder (links followed), File when known
    // to be a regular file, None when the enumeration could not tell (the caller stats).
    FileKind Hint = FileKind::None;
    // The entry's stamp as the enumeration gave it, good as a stat of it (Windows: the
    // data of a file that is no link comes with its name), so the caller need not ask.
    bool HasInfo = false;
    FileInfo Info;
};

// What a folder is opened for. Taking stamps of its children needs only search
// permission; listing it needs read permission too.
enum class FolderUse : std::uint8_t { List, Stat };

// An open folder. On POSIX it holds a directory descriptor, so children are reached
// relative to it and paths of any length work; elsewhere it holds the full path.
class Folder {
  public:
    Folder() = default;
    ~Folder();
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    static Folder Open(const NString& path, FolderUse use = FolderUse::List);
    // Opens a subfolder by name; links are followed.
    Folder OpenChild(const NString& name, FolderUse use = FolderUse::List) const;
    // Opens the folder this one was reached from: ".." on POSIX (which, past a link,
    // is the link target's parent, so callers check the identity), the path without its
    // last name elsewhere.
    Folder OpenParent(FolderUse use = FolderUse::List) const;

    bool IsOpen() const;
    FolderId Id() const;

    // Why the last open failed: the folder is there but the process ran out of
    // descriptors, handles or memory, so "missing" would be a wrong answer.
    bool LackedResources() const;
    // Why the last open failed: nothing, or no folder, is there (any more).
    bool NotThere() const;
    // The last open failed although something is there: for lack of resources, of
    // permission, or for any other reason than that it is missing.
    bool FailedToOpen() const;
    // The system's reason for the failed open (UTF-8); empty when it opened.
    std::string ErrorText() const;

    // Stat of a child by name, links followed.
    FileInfo StatChild(const NString& name) const;
    // Stat of rel (names joined by the platform separator) below this folder, links
    // followed, at any depth: a path too long for one call is reached folder by folder.
    // Kind None when nothing is there (the path or a folder on it is missing); when it
    // could not be told for any other reason, Kind None as well and `why` holds the
    // system's reason (else it is emptied). An unopened folder tells why it did not open.
    FileInfo StatBelow(NStringView rel, std::string& why) const;
    // Opens the folder rel below this one ("" for this one again), links followed, at any
    // depth.
    Folder OpenBelow(NStringView rel, FolderUse use = FolderUse::List) const;

    // Enumerates the entries in the file system's order, "." and ".." included as the
    // OS gives them. Returns false when the folder cannot be read (no entries given).
    template <class Fn>
    bool ForEach(Fn&& fn) const;

    class Reader;

  private:
#ifdef _WIN32
    NString path_;
    bool open_ = false;
    unsigned long err_ = 0;
#else
    int fd_ = -1;
    int err_ = 0;
    mutable bool read_ = false;
#endif
    friend class Reader;
};

// A pull-style enumeration over an open Folder.
class Folder::Reader {
  public:
    explicit Reader(const Folder& folder);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    bool Ok() const { return ok_; }
    // Next entry; false at the end.
    bool Next(DirEntry& out);

  private:
    void* handle_ = nullptr;
    bool ok_ = false;
#ifdef _WIN32
    bool first_ = true;
    void* data_ = nullptr;
#endif
};

template <class Fn>
bool Folder::ForEach(Fn&& fn) const {
    Reader r(*this);
    if (!r.Ok()) return false;
    DirEntry e;
    while (r.Next(e)) fn(e);
    return true;
}

// Who may use the folders MakeFolders makes. On Windows they take the default security
// of their parent either way.
enum class NewFolderAccess : std::uint8_t {
    Shared,     // as the umask leaves it
    OwnerOnly,  // the user alone (0700)
};

// Creates the folder and every missing folder above it. A folder that already exists
// (links followed) is success and left as it is; the failure names the folder that
// could not be made, or the thing in its way.
[[nodiscard]] FileResult MakeFolders(const NString& folder,
                                     NewFolderAccess access = NewFolderAccess::Shared);

#ifndef _WIN32
// Writes all of data at offset `at` of the descriptor, going on after short writes and
// interrupted calls. Gives 0, or the errno of the write that failed.
int WriteAllAt(int fd, std::string_view data, std::int64_t at);

// Opens rel (names joined by '/', "" for the folder itself) below the folder open at
// `below`, links followed, at any depth: in one call where the path is short enough,
// else name by name, each folder opened from the one above it. O_CLOEXEC is added to
// flags. Gives the descriptor, or -1 with errno set.
int OpenFollowingAt(int below, NStringView rel, int flags);
// Stat of rel below the folder open at `below`, links followed, at any depth. Gives 0
// or the errno.
int StatFollowingAt(int below, NStringView rel, struct stat& st);
#endif

// The folder that stands in for a missing one: the Windows drive ("C:") on Windows,
// the user's home folder elsewhere.
NString FallbackFolder();

// The walk holds two folders open for each of its innermost levels and the window
// holds descriptors of its own; let the process use as many as the system allows.
// Does nothing where there is no such limit.
void RaiseOpenFileLimit();

// The most descriptors the process may hold open now; 0 where there is no such limit.
std::size_t OpenFileLimit();

}  // namespace kes
