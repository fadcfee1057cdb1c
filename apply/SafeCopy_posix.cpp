// The run's file operations on POSIX: copies go through a locked temporary file in the
// destination folder and a rename, made durable by one syncfs per file system.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "FileSystem.h"
#include "SafeCopy.h"
#include "SafeCopyParts.h"

namespace kes {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Ok() const { return fd_ >= 0; }
    // Closes and gives close's own error (0 when fine): on some file systems that is
    // where a failed write shows up.
    int Close() {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0) return 0;
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_ = -1;
};

int OpenAt(int dirfd, const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct CopyError {
    int Err = 0;
    bool OnRead = false;   // the source could not be read, rather than the copy written
    bool Stopped = false;  // keepGoing said stop between two slices
};

// Copies [from, to) of the source to the same place of the copy, or up to the end of
// the source when to is negative. The kernel's own copy first; where it cannot serve
// these two files, plain reads and writes take over where it stopped. Ends early, with
// no error, where the source ends early: the check of the source after the copy tells.
CopyError CopyRange(int in, int out, off_t from, off_t to, std::vector<char>& buf) {
    static std::atomic<bool> kernelCopy{true};
    off_t pos = from;
    while (kernelCopy && to >= 0 && pos < to) {
        off_t inPos = pos, outPos = pos;
        const ssize_t n =
            ::copy_file_range(in, &inPos, out, &outPos, static_cast<std::size_t>(to - pos), 0);
        if (n > 0) {
            pos += n;
            continue;
        }
        if (n == 0) return {};  // the source is shorter than it was
        if (errno == EINTR) continue;
        if (errno == ENOSYS) {
            kernelCopy = false;
            break;
        }
        if (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == EBADF ||
            errno == ETXTBSY)
            break;
        return {errno, false};
    }
    if (to >= 0 && pos >= to) return {};
    if (buf.empty()) buf.resize(1 << 20);
    while (to < 0 || pos < to) {
        const std::size_t want =
            to < 0 ? buf.size() : static_cast<std::size_t>(std::min<off_t>(to - pos, buf.size()));
        const ssize_t r = ::pread(in, buf.data(), want, pos);
        if (r == 0) return {};
        if (r < 0) {
            if (errno == EINTR) continue;
            return {errno, true};
        }
        const std::string_view data(buf.data(), static_cast<std::size_t>(r));
        if (const int err = WriteAllAt(out, data, pos)) return {err, false};
        pos += r;
    }
    return {};
}

// The data ranges of the source as it is now: holes are left out, so they stay holes in
// the copy. A file system that cannot tell gives the whole file as one range.
std::vector<std::pair<off_t, off_t>> DataRanges(int in, off_t size) {
    std::vector<std::pair<off_t, off_t>> ranges;
    off_t pos = 0;
    while (pos < size) {
        const off_t data = ::lseek(in, pos, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole is left
            ranges.assign(1, {0, size});
            return ranges;
        }
        if (data >= size) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0) hole = size;
        hole = std::min(hole, size);
        ranges.emplace_back(data, hole);
        pos = hole;
    }
    return ranges;
}

// Copies the `size` bytes the source had when its stat was taken, the content its
// last-write time belongs to (all of it when size is 0: some files report no size
// though they have data), slice by slice, asking keepGoing between slices. A large
// file's slices are sent on to the disk as they are written, so its closing flush
// finds little left to do.
CopyError CopyData(int in, int out, const struct stat& sst, std::vector<char>& buf,
                   const KeepGoing& keepGoing) {
    const off_t size = sst.st_size;
    if (size == 0) return CopyRange(in, out, 0, -1, buf);
    constexpr off_t kSlice = static_cast<off_t>(kCopySlice);
    const bool large = size > kSlice;
    off_t sinceAsked = 0;  // data copied since keepGoing was last asked
    // Only a file with fewer blocks than its size can have holes.
    const bool sparse = static_cast<off_t>(sst.st_blocks) * 512 < size;
    const auto ranges =
        sparse ? DataRanges(in, size) : std::vector<std::pair<off_t, off_t>>{{0, size}};
    for (const auto& [from, to] : ranges) {
        for (off_t at = from; at < to;) {
            if (sinceAsked >= kSlice) {
                if (keepGoing && !keepGoing()) return {0, false, true};
                sinceAsked = 0;
            }
            const off_t end = std::min(to, at + kSlice - sinceAsked);
            if (const CopyError e = CopyRange(in, out, at, end, buf); e.Err) return e;
            if (large) ::sync_file_range(out, at, end - at, SYNC_FILE_RANGE_WRITE);
            sinceAsked += end - at;
            at = end;
        }
    }
    // The size, with the trailing hole where the source has one.
    if ((ranges.empty() || ranges.back().second < size) && ::ftruncate(out, size) != 0)
        return {errno, false};
    return {};
}

// flock answers so where the file system keeps no locks (NFS without a lock manager,
// some SMB and FUSE shares): no lock can be had there, by anyone.
bool LocksRefused(int err) {
    return err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// A temporary file of ours is removed only when no running copy holds it. Where locks
// work, a copy holds its lock from the file's creation to its rename, so a file whose
// lock can be taken is abandoned. Where the file system keeps no locks, the name tells:
// it is removed only when it says it was made by a process of this host that runs no
// more; an older name, or one of another host, is left alone.
bool RemoveIfAbandoned(int dirfd, const char* name) {
    Fd fd(OpenAt(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.Ok()) return false;
    struct stat st, now;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (!LocksRefused(errno)) return false;
        const std::optional<TempOwner> owner = OwnerOfTempName(name);
        if (!owner || !OwnerGone(*owner)) return false;
    }
    if (::fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, now)) return false;
    return ::unlinkat(dirfd, name, 0) == 0;
}

// Removes the leftovers in one folder, but for the names `mine` says this run made.
// Only an entry the folder lists as a regular file (or as of no type, then looked at
// without following a link) is opened at all: a FIFO or a device node carrying our name
// form is never opened, as opening one may wait or act on a device.
std::size_t CleanFolder(int dirfd, const std::function<bool(const char*)>& mine = {}) {
    const int own = OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY);
    if (own < 0) return 0;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return 0;
    }
    std::size_t removed = 0;
    while (const struct dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (!IsCopyTempName(n) || (mine && mine(n))) continue;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(dirfd, n, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                continue;
        } else if (e->d_type != DT_REG) {
            continue;
        }
        removed += RemoveIfAbandoned(dirfd, n);
    }
    ::closedir(dir);
    return removed;
}

// Where a folder is mounted: its file system and, where the kernel tells, the mount
// itself, as a bind mount of the same file system shares its device number.
struct MountOf {
    dev_t Dev = 0;
    std::uint64_t Id = 0;
    bool HasId = false;
    bool Known = false;

    bool Same(const MountOf& o) const {
        return Known && o.Known && Dev == o.Dev && (!HasId || !o.HasId || Id == o.Id);
    }
};

MountOf MountOfFolder(int fd) {
    MountOf m;
    struct statx stx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0) {
        struct stat st;
        if (::fstat(fd, &st) != 0) return m;
        m.Dev = st.st_dev;
        m.Known = true;
        return m;
    }
    m.Dev = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    m.HasId = (stx.stx_mask & STATX_MNT_ID) != 0;
    m.Id = stx.stx_mnt_id;
    m.Known = true;
    return m;
}

struct SplitPath {
    NString Folder;
    NString Name;
};

SplitPath Split(const NString& path) {
    const auto pos = path.rfind('/');
    if (pos == NString::npos) return {".", path};
    return {pos == 0 ? NString("/") : path.substr(0, pos), path.substr(pos + 1)};
}

// Why a name below the root could not be entered as a folder: a link is named as one.
int NotAFolder(int at, const NString& name, int err) {
    struct stat st;
    if (err == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        return ELOOP;
    return err;
}

// Opens rel below the folder held by `below` with no link followed on the way or at its
// end: openat2 resolves it so in one call where the kernel has it, else each name is
// opened from the one above it. Gives -1 with errno set (ELOOP for a link) on failure.
int OpenBeneath(int below, const NString& rel, int flags) {
    static std::atomic<bool> haveOpenat2{true};
    if (rel.empty()) return OpenAt(below, ".", flags);
    if (haveOpenat2) {
        struct open_how how {};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
        // EAGAIN: a rename elsewhere on the file system met the lookup; asked again a
        // few times, then name by name.
        for (int again = 0; again < 16; ++again) {
            const long fd = ::syscall(SYS_openat2, below, rel.c_str(), &how, sizeof how);
            if (fd >= 0) return static_cast<int>(fd);
            if (errno == EINTR || errno == EAGAIN) continue;
            if (errno == ENAMETOOLONG) break;  // name by name, each short enough
            if (errno != ENOSYS) return -1;
            haveOpenat2 = false;
            break;
        }
    }
    Fd cur;
    int at = below;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t end = std::min(rel.find('/', pos), rel.size());
        const NString name = rel.substr(pos, end - pos);
        if (name.empty() || name == "." || name == "..") {
            errno = EXDEV;  // as openat2 answers a path that leaves the folder
            return -1;
        }
        const bool last = end == rel.size();
        Fd next(OpenAt(at, name.c_str(),
                       last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW));
        if (!next.Ok()) {
            errno = NotAFolder(at, name, errno);
            return -1;
        }
        if (last) return next.Release();
        struct stat st;
        // O_PATH opens a link itself rather than refusing it.
        if (::fstat(next.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            errno = ELOOP;
            return -1;
        }
        cur = std::move(next);
        at = cur.Get();
        pos = end + 1;
    }
}

// A relative path cut before its last name: the folder ("" for the top) and the name.
SplitPath SplitRel(NStringView rel) {
    const std::size_t cut = rel.rfind('/');
    if (cut == NStringView::npos) return {NString(), NString(rel)};
    return {NString(rel.substr(0, cut)), NString(rel.substr(cut + 1))};
}

}  // namespace

FileResult DeleteListedFile(const NString& path) {
    if (::unlinkat(AT_FDCWD, path.c_str(), 0) != 0) return FailureOf(path, errno);
    return {};
}

FileResult DeleteListedFile(const NString& root, NStringView rel) {
    const SplitPath part = SplitRel(rel);
    Fd top(OpenAt(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
    Fd folder(top.Ok() ? OpenFollowingAt(top.Get(), part.Folder, O_PATH | O_DIRECTORY) : -1);
    if (!folder.Ok() || ::unlinkat(folder.Get(), part.Name.c_str(), 0) != 0)
        return FailureOf(JoinPath(root, rel), errno);
    return {};
}

namespace {

// The file system cannot hold modes, or not this one: no fault of the copy.
bool ModeRefused(int err) {
    return err == EPERM || err == ENOSYS || err == EOPNOTSUPP ||
           err == EINVAL;  // ENOTSUP is EOPNOTSUPP
}

// A new folder takes its source folder's mode and, when root runs, its owner. It was made
// 0700, so no one else could enter it before; a mode the file system refuses leaves it so.
// The source folder is reached from the source root, opened on first need into `top`,
// as deep as the tree goes.
void TakeSourceFolderMode(int fd, const NString& sourceRoot, Fd& top, const NString& rel) {
    if (!top.Ok() && !sourceRoot.empty())
        top = Fd(OpenAt(AT_FDCWD, sourceRoot.c_str(), O_PATH | O_DIRECTORY));
    struct stat st;
    if (!top.Ok() || StatFollowingAt(top.Get(), rel, st) != 0 || !S_ISDIR(st.st_mode)) return;
    mode_t mode = st.st_mode & (S_ISVTX | 0777);
    if (::geteuid() == 0)
        (void)::fchown(fd, st.st_uid, st.st_gid);
    else
        mode |= S_IWUSR | S_IXUSR;
    (void)::fchmod(fd, mode);
}

}  // namespace

FileResult MakeFoldersBelow(const NString& root, NStringView rel, const NString& sourceRoot,
                            std::vector<NString>* made) {
    std::vector<NString> mine;  // the deepest last
    auto finish = [&](FileResult f) {
        if (made) made->assign(mine.rbegin(), mine.rend());
        return f;
    };
    // The root is taken as the user named it; what is missing above it is made as
    // MakeFolders makes it, having no source folder of its own.
    bool isNew = false;
    Fd cur(OpenAt(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
    if (!cur.Ok() && errno == ENOENT) {
        const NString above = FolderPart(root);
        if (!above.empty())
            if (FileResult f = MakeFolders(above); !f) return finish(f);
        isNew = ::mkdir(root.c_str(), 0700) == 0;
        if (!isNew && errno != EEXIST) return finish(FailureOf(root, errno));
        cur = Fd(OpenAt(AT_FDCWD, root.c_str(), (isNew ? O_RDONLY : O_PATH) | O_DIRECTORY));
    }
    if (!cur.Ok()) return finish(FailureOf(root, errno));
    Fd sourceTop;
    if (isNew) {
        TakeSourceFolderMode(cur.Get(), sourceRoot, sourceTop, NString());
        mine.emplace_back();
    }
    NString sofar;
    for (std::size_t pos = 0; pos < rel.size();) {
        const std::size_t end = std::min(rel.find('/', pos), rel.size());
        const NString name(rel.substr(pos, end - pos));
        pos = end + 1;
        if (!sofar.empty()) sofar += '/';
        sofar += name;
        const NString path = JoinPath(root, sofar);
        if (name.empty() || name == "." || name == "..") return finish(FailureOf(path, EINVAL));
        Fd next(OpenAt(cur.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW));
        isNew = false;
        if (!next.Ok() && errno == ENOENT) {
            if (::mkdirat(cur.Get(), name.c_str(), 0700) == 0)
                isNew = true;
            else if (errno != EEXIST)
                return finish(FailureOf(path, errno));
            next = Fd(OpenAt(cur.Get(), name.c_str(),
                             (isNew ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW));
        }
        if (!next.Ok()) return finish(FailureOf(path, NotAFolder(cur.Get(), name, errno)));
        if (isNew) {
            TakeSourceFolderMode(next.Get(), sourceRoot, sourceTop, sofar);
            mine.push_back(sofar);
        }
        cur = std::move(next);
    }
    return finish({});
}

bool RemoveEmptyFolderBelow(const NString& root, NStringView rel) {
    if (rel.empty()) return ::rmdir(root.c_str()) == 0;
    Fd top(OpenAt(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
    if (!top.Ok()) return false;
    const std::size_t cut = rel.rfind('/');
    const NString above(cut == NStringView::npos ? NStringView() : rel.substr(0, cut));
    const NString name(cut == NStringView::npos ? rel : rel.substr(cut + 1));
    Fd parent(OpenBeneath(top.Get(), above, O_PATH | O_DIRECTORY));
    return parent.Ok() && ::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) == 0;
}

namespace {

// A copy made and checked, waiting under its temporary name for its batch's flush.
struct Staged {
    Fd Out;                   // held, and its lock with it, until the rename
    std::shared_ptr<Fd> Dir;  // shared by the copies of one folder
    dev_t Dev = 0;
    ino_t Ino = 0;
    NString Folder, Tmp, Name, Dst;
    Placing How = Placing::Replace;
    struct timespec Times[2] = {};  // the source's, as the copy took them
    std::uint64_t Tag = 0;
};

// Up to this many copies a batch is flushed file by file; more are cheaper with one
// syncfs per file system.
constexpr std::size_t kFlushEachUpTo = 4;

}  // namespace

namespace {

// One folder of each file system the run put a copy on, for the flush at its end. Batches
// landing on a thread of their own add to it.
class WrittenFolders {
  public:
    void Add(dev_t dev, const std::shared_ptr<Fd>& dir, const NString& folder) {
        std::lock_guard lock(mu_);
        byDev_.try_emplace(dev, Written{dir, folder});
    }
    // One syncfs each; gives a failure per flush that failed and forgets them all.
    std::vector<FileFailure> Flush() {
        std::lock_guard lock(mu_);
        std::vector<FileFailure> failures;
        for (auto& [dev, w] : byDev_)
            if (::syncfs(w.Dir->Get()) != 0) failures.push_back(FailureOf(w.Folder, errno));
        byDev_.clear();
        return failures;
    }

  private:
    struct Written {
        std::shared_ptr<Fd> Dir;
        NString Folder;
    };
    std::mutex mu_;
    std::map<dev_t, Written> byDev_;
};

// The copies this run put in place, by how they look (size and last-write time): a file
// system driven through FUSE may number one file anew for each name it is reached by.
class PlacedCopies {
  public:
    void Add(const struct stat& st) {
        std::lock_guard lock(mu_);
        looks_.insert(LookOf(st));
    }
    // Whether the file at name looks like one of them.
    bool Has(int dir, const NString& name) const {
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return false;
        std::lock_guard lock(mu_);
        return looks_.contains(LookOf(st));
    }

  private:
    using Look = std::tuple<off_t, time_t, long>;
    static Look LookOf(const struct stat& st) {
        return {st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    }
    mutable std::mutex mu_;
    std::set<Look> looks_;
};

// Renames without replacing: renameat2 where the file system takes the flag; else a hard
// link, which never replaces either, and the temporary name's removal; where there are
// no hard links either (FAT, exFAT), a look just before a plain rename. That last leaves
// an instant in which a name someone else makes is replaced, but this run's own renames
// of names that fold together are made one after another.
int RenameNoReplace(int dir, const NString& from, const NString& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
        ::unlinkat(dir, from.c_str(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK) return errno;
    struct stat st;
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0 ? 0 : errno;
}

// Further from the time given than any file system's step (FAT's is 2 s).
bool TimeLost(const struct timespec& now, const struct timespec& given) {
    const long long ns = (static_cast<long long>(now.tv_sec) - given.tv_sec) * 1000000000LL +
                         (now.tv_nsec - given.tv_nsec);
    return ns > 2000000000LL || ns < -2000000000LL;
}

// The rename of one copy. A copy listed as new replaces nothing: a name taken by a copy
// of this run is a name that folds with this one; anything else there came since the
// search, and what nobody compared is not overwritten.
FileResult Place(const Staged& p, PlacedCopies& placed) {
    const int dir = p.Dir->Get();
    int err = 0;
    if (p.How == Placing::Replace) {
        if (::renameat(dir, p.Tmp.c_str(), dir, p.Name.c_str()) != 0) err = errno;
    } else {
        err = RenameNoReplace(dir, p.Tmp, p.Name);
        if (err == EEXIST)
            return FileFailure{p.Dst,
                               placed.Has(dir, p.Name) ? kFoldedNameReason : kNameTakenReason};
    }
    if (err) return FailureOf(p.Dst, err);
    // Some drivers (fusefat) give a file the time of its rename: the copy then takes its
    // source's time once more, or every later search would find it newer.
    struct stat st;
    if (::fstat(p.Out.Get(), &st) != 0) return {};
    if (TimeLost(st.st_mtim, p.Times[1])) {
        if (::futimens(p.Out.Get(), p.Times) != 0 || ::fstat(p.Out.Get(), &st) != 0)
            return FailureOf(p.Dst, errno);
    }
    placed.Add(st);
    return {};
}

// What putting one copy in place gave: its failure, or close's error after it.
struct Renamed {
    FileResult Put;
    int CloseErr = 0;
};

// Puts one batch in place: data, mode and times of every copy on stable storage, then
// the renames, several at a time. Touches nothing but the batch and the records of placed
// copies and written folders, so it may run on a thread of its own while the next batch
// is staged. The failures come in batch order.
std::vector<PlacingFailure> PutInPlace(std::vector<Staged>& batch, PlacedCopies& placed,
                                       WrittenFolders& written) {
    std::vector<PlacingFailure> failures;
    std::vector<FileResult> flushes(batch.size());
    bool each = batch.size() <= kFlushEachUpTo;
    if (!each) {
        std::set<dev_t> flushed;
        for (const Staged& p : batch) {
            if (flushed.insert(p.Dev).second && ::syncfs(p.Dir->Get()) != 0) each = true;
        }
    }
    // syncfs reports a write error of any file on the file system; each copy's own
    // flush tells which, if any, of ours it was.
    if (each) {
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (::fsync(batch[i].Out.Get()) != 0) flushes[i] = FailureOf(batch[i].Dst, errno);
    }
    // Each copy unless its flush failed; a copy not put in place goes. Makes only system
    // calls, so it may run on any thread.
    auto placeOne = [&](Staged& p, std::size_t i) {
        Renamed r{std::move(flushes[i])};
        if (r.Put) r.Put = Place(p, placed);
        if (!r.Put) {
            p.Out.Reset();
            ::unlinkat(p.Dir->Get(), p.Tmp.c_str(), 0);
            return r;
        }
        r.CloseErr = p.Out.Close();
        return r;
    };
    const std::vector<Renamed> done = PlaceInShards(
        batch, [](const Staged& p) { return RenameKey(FoldedNameHash(p.Folder), p.Name); },
        placeOne);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Staged& p = batch[i];
        if (!done[i].Put)
            failures.push_back({p.Tag, done[i].Put.Failure()});
        else if (done[i].CloseErr)
            failures.push_back({p.Tag, FailureOf(p.Dst, done[i].CloseErr)});
        if (done[i].Put) written.Add(p.Dev, p.Dir, p.Folder);
    }
    batch.clear();
    return failures;
}

}  // namespace

struct StagedCopy::Data {
    Staged Copy;
    std::uint64_t Bytes = 0;
};

struct StageScratch::Data {
    std::vector<char> Buf;
    // The folder of this scratch's last copy, held open to be taken again.
    std::shared_ptr<Fd> Dir;
    NString Folder;
    dev_t Dev = 0;
    ino_t Ino = 0;
    // The source folder of its last copy, below the source root, held the same way.
    std::shared_ptr<Fd> SourceDir;
    NString SourceFolder;
};

StagedCopy::StagedCopy() = default;
StagedCopy::~StagedCopy() {
    if (d_ && d_->Copy.Out.Ok()) {
        d_->Copy.Out.Reset();
        ::unlinkat(d_->Copy.Dir->Get(), d_->Copy.Tmp.c_str(), 0);
    }
}
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&& o) noexcept {
    if (this != &o) {
        StagedCopy dropped(std::move(*this));
        d_ = std::move(o.d_);
    }
    return *this;
}
bool StagedCopy::Empty() const {
    return !d_ || !d_->Copy.Out.Ok();
}

StageScratch::StageScratch() : d_(std::make_unique<Data>()) {}
StageScratch::~StageScratch() = default;
StageScratch::StageScratch(StageScratch&&) noexcept = default;
StageScratch& StageScratch::operator=(StageScratch&&) noexcept = default;
void StageScratch::LetGo() {
    d_->Dir.reset();
    d_->Folder.clear();
}

struct SafeCopy::State {
    NString Root;        // the destination root; empty: each copy's own folder
    NString SourceRoot;  // with SourceTop, held open: sources below it are reached from it
    Fd SourceTop;
    StageScratch Scratch;  // of the stages made by Stage
    // The folders whose leftovers are gone (true) or being removed (false): stages on
    // several threads look it up, and one into a folder being cleaned waits for it.
    std::mutex CleanedLock;
    std::condition_variable CleanedNow;
    std::map<std::pair<dev_t, ino_t>, bool> Cleaned;
    std::optional<MountOf> RootMount;  // taken at the first clean-up
    std::shared_ptr<PlacedCopies> Placed = std::make_shared<PlacedCopies>();
    std::shared_ptr<WrittenFolders> Written = std::make_shared<WrittenFolders>();
    CopyBatches<Staged> Batches{[placed = Placed, written = Written](std::vector<Staged>& b) {
        return PutInPlace(b, *placed, *written);
    }};
    // The temporary names this run made. A file system driven through FUSE numbers a
    // folder anew for each name it is reached by (Sub, sub), so the clean-up of a folder
    // met again under another name would see this run's own copies there, and its lock
    // does not hold across the two numbers.
    std::mutex MadeLock;
    std::set<NString> MadeNames;
    void Made(const NString& tmp) {
        std::lock_guard lock(MadeLock);
        MadeNames.insert(tmp);
    }
    bool IsMine(const char* name) {
        std::lock_guard lock(MadeLock);
        return MadeNames.contains(name);
    }
    // The first copy into a folder removes its leftovers before any temporary file of
    // this run is made there; a folder mounted below the root is left as it is.
    void CleanOnce(dev_t dev, ino_t ino, int dir) {
        std::unique_lock lock(CleanedLock);
        const auto [at, first] = Cleaned.try_emplace({dev, ino}, false);
        if (!first) {
            CleanedNow.wait(lock, [at = at] { return at->second; });
            return;
        }
        if (!RootMount) {
            const Fd top(Root.empty() ? -1 : OpenAt(AT_FDCWD, Root.c_str(), O_PATH | O_DIRECTORY));
            RootMount = top.Ok() ? MountOfFolder(top.Get()) : MountOf{};
        }
        const MountOf rootIsOn = *RootMount;
        lock.unlock();
        if (Root.empty() || rootIsOn.Same(MountOfFolder(dir)))
            CleanFolder(dir, [this](const char* n) { return IsMine(n); });
        lock.lock();
        at->second = true;
        CleanedNow.notify_all();
    }
};

BatchQueue& BatchesOf(SafeCopy::State& s) {
    return s.Batches;
}
StageScratch& ScratchOf(SafeCopy::State& s) {
    return s.Scratch;
}

namespace {

// The destination folder, open, and what stands at the destination name now.
struct Target {
    SplitPath To;
    std::shared_ptr<Fd> Dir;
    dev_t DirDev = 0;
    ino_t DirIno = 0;
    bool HasOld = false;
    struct stat Old;
};

// The folder of a copy; below the destination root it is reached with no link followed.
int OpenCopyFolder(const NString& root, const NString& folder) {
    NString rel;
    if (root.empty() || !PathBelowRoot(root, folder, rel) || rel.empty())
        return OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY);
    Fd top(OpenAt(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY));
    if (!top.Ok()) return -1;
    return OpenBeneath(top.Get(), rel, O_RDONLY | O_DIRECTORY);
}

// The folder of the scratch's last copy is taken again: most copies go into the folder of
// the one before, and opening it anew costs three calls.
FileResult OpenTarget(const NString& root, const NString& dst, StageScratch::Data& last,
                      Target& t) {
    t.To = Split(dst);
    if (t.To.Name.empty()) return FailureOf(dst, EISDIR);
    if (last.Dir && last.Folder == t.To.Folder) {
        t.Dir = last.Dir;
        t.DirDev = last.Dev;
        t.DirIno = last.Ino;
    } else {
        t.Dir = std::make_shared<Fd>(OpenCopyFolder(root, t.To.Folder));
        struct stat dirStat;
        if (!t.Dir->Ok() || ::fstat(t.Dir->Get(), &dirStat) != 0) {
            const int err = errno;
            last.Dir.reset();
            errno = err;
            return FailureOf(dst, err);
        }
        t.DirDev = dirStat.st_dev;
        t.DirIno = dirStat.st_ino;
        last.Dir = t.Dir;
        last.Folder = t.To.Folder;
        last.Dev = t.DirDev;
        last.Ino = t.DirIno;
    }
    const int dir = t.Dir->Get();
    t.HasOld = ::fstatat(dir, t.To.Name.c_str(), &t.Old, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder is not replaced, nor a link to one: both stand where a file should be.
    // Nor a file that could not be written in place, as a plain overwrite would be refused.
    if (t.HasOld && S_ISDIR(t.Old.st_mode)) return FailureOf(dst, EISDIR);
    struct stat target;
    if (t.HasOld && S_ISLNK(t.Old.st_mode) && ::fstatat(dir, t.To.Name.c_str(), &target, 0) == 0 &&
        S_ISDIR(target.st_mode))
        return FailureOf(dst, EISDIR);
    if (t.HasOld && S_ISREG(t.Old.st_mode) &&
        ::faccessat(dir, t.To.Name.c_str(), W_OK, AT_EACCESS) != 0)
        return FailureOf(dst, errno);
    return {};
}

// A fresh temporary file, safe from another run's clean-up. Where locks work it is
// locked: a clean-up may have taken the file in the instant between its creation and the
// lock; it removes a file only while it holds that lock, so once ours is taken the file
// is either still at its name or already unlinked, which its link count tells. Where the
// file system keeps no locks, its name carries this process's mark, which a clean-up
// reads instead. The name is new each time: a name that exists is another's, and a file
// we made and cannot keep is removed before the next name is tried.
int CreateTemp(int dirfd, NString& tmp, Fd& out,
               const std::function<void(const NString&)>& naming) {
    constexpr int kTries = 100;
    int err = EEXIST;
    for (int tries = 0; tries < kTries; ++tries) {
        tmp = NewCopyTempName();
        naming(tmp);
        Fd fd(OpenAt(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (!fd.Ok()) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            err = errno;
            if (!LocksRefused(err)) {
                // A clean-up holds it, and removes it; nothing of ours is left.
                if (err == EWOULDBLOCK || err == EINTR) continue;
                fd.Reset();
                ::unlinkat(dirfd, tmp.c_str(), 0);
                return err;
            }
        }
        struct stat mine;
        if (::fstat(fd.Get(), &mine) != 0) {
            err = errno;
            fd.Reset();
            ::unlinkat(dirfd, tmp.c_str(), 0);
            return err;
        }
        if (mine.st_nlink == 0) continue;  // a clean-up had it, and it is gone
        out = std::move(fd);
        return 0;
    }
    return err;
}

bool SameContent(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// What the copy takes of the source besides its data: mode and times, and when root
// runs, the owner (a file system that refuses leaves it root's). The owner of the file
// being replaced is never given the copy: it may hold what only the source's owner may
// read. A file system that cannot hold the mode (FAT refuses a mode it cannot show, a
// FUSE driver may have no chmod) keeps the copy as it makes files, as `cp -a` does;
// its content and last-write time still arrive.
FileResult SetAttributes(const struct stat& sst, int out, const NString& dst) {
    if (::geteuid() == 0) (void)::fchown(out, sst.st_uid, sst.st_gid);
    // Set-user and set-group bits are not carried.
    if (::fchmod(out, sst.st_mode & 0777) != 0 && !ModeRefused(errno)) return FailureOf(dst, errno);
    const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (::futimens(out, times) != 0) return FailureOf(dst, errno);
    return {};
}

bool OutOfDescriptors(int err) {
    return err == EMFILE || err == ENFILE;
}

constexpr const char* kSourceChanged = "The source file changed while it was copied";

}  // namespace

SafeCopy::SafeCopy(NString destinationRoot, NString sourceRoot) : s_(std::make_unique<State>()) {
    s_->Root = std::move(destinationRoot);
    if (!sourceRoot.empty()) {
        s_->SourceTop = Fd(OpenAt(AT_FDCWD, sourceRoot.c_str(), O_PATH | O_DIRECTORY));
        s_->SourceRoot = std::move(sourceRoot);
    }
}
SafeCopy::~SafeCopy() {
    for (Staged& p : s_->Batches.Abandon()) ::unlinkat(p.Dir->Get(), p.Tmp.c_str(), 0);
}

namespace {

// The folder of a source below the source root, reached from the root (the scratch's
// last one taken again), and the source's name in it; other sources by their path.
FileResult SourceFolder(SafeCopy::State& s, StageScratch::Data& scratch, const NString& src,
                        int& at, NString& name, int& err) {
    NString rel;
    if (!s.SourceTop.Ok() || !PathBelowRoot(s.SourceRoot, src, rel) || rel.empty()) return {};
    SplitPath part = SplitRel(rel);
    if (part.Folder.empty()) {
        at = s.SourceTop.Get();
    } else {
        if (!scratch.SourceDir || scratch.SourceFolder != part.Folder) {
            scratch.SourceDir.reset();
            Fd dir(OpenFollowingAt(s.SourceTop.Get(), part.Folder, O_PATH | O_DIRECTORY));
            if (!dir.Ok()) return FailureOf(src, err = errno);
            scratch.SourceDir = std::make_shared<Fd>(std::move(dir));
            scratch.SourceFolder = part.Folder;
        }
        at = scratch.SourceDir->Get();
    }
    name = std::move(part.Name);
    return {};
}

// The copy of one file to its temporary name, independent of every other copy and of the
// batch, so that several may run at once. err is set to the system error when the failure
// was one of opening a file.
SafeCopy::StageResult StageOne(SafeCopy::State& s, StageScratch::Data& scratch, const NString& src,
                               const NString& dst, const KeepGoing& keepGoing, IDataGate* gate,
                               Placing placing, StagedCopy::Data& done, int& err) {
    using R = SafeCopy::StageResult;
    // A link at the source's name is followed only when it was one when looked at here:
    // one put there since is refused, and what is opened must be what was looked at.
    int srcAt = AT_FDCWD;
    NString srcName = src;
    if (FileResult f = SourceFolder(s, scratch, src, srcAt, srcName, err); !f)
        return {std::move(f), false};
    struct stat seen;
    if (::fstatat(srcAt, srcName.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0)
        return {FailureOf(src, err = errno), false};
    const bool link = S_ISLNK(seen.st_mode);
    Fd in(
        OpenAt(srcAt, srcName.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | (link ? 0 : O_NOFOLLOW)));
    if (!in.Ok() && errno == ELOOP && !link) return {FileFailure{src, kSourceChanged}, false};
    if (!in.Ok()) return {FailureOf(src, err = errno), false};
    struct stat sst;
    if (::fstat(in.Get(), &sst) != 0) return {FailureOf(src, errno), false};
    if (!link && !SameFile(seen, sst)) return {FileFailure{src, kSourceChanged}, false};
    if (!S_ISREG(sst.st_mode)) return {FileFailure{src, "Not a regular file"}, false};

    Target t;
    if (FileResult f = OpenTarget(s.Root, dst, scratch, t); !f) {
        if (!t.Dir || !t.Dir->Ok()) err = errno;
        return {std::move(f), false};
    }
    const int dir = t.Dir->Get();
    s.CleanOnce(t.DirDev, t.DirIno, dir);
    NString tmp;
    Fd out;
    // The name is this run's before the file exists: a clean-up of the same folder met
    // under another name (Sub, sub) must never take it, not even in the instant before
    // its lock; exfat-fuse ends its mount when a file open there is removed.
    if ((err = CreateTemp(dir, tmp, out, [&s](const NString& name) { s.Made(name); })) != 0)
        return {FailureOf(dst, err), false};

    auto abandon = [&](FileResult f, bool stopped) -> R {
        out.Reset();
        ::unlinkat(dir, tmp.c_str(), 0);
        return {std::move(f), stopped};
    };
    CopyError e;
    {
        const GatePass pass(gate, static_cast<std::uint64_t>(sst.st_size));
        // What keepGoing or the copy throws leaves no temporary file behind.
        try {
            e = CopyData(in.Get(), out.Get(), sst, scratch.Buf, keepGoing);
        } catch (...) {
            abandon({}, false);
            throw;
        }
    }
    if (e.Stopped) return abandon({}, true);
    if (e.Err) return abandon(FailureOf(e.OnRead ? src : dst, err = e.Err), false);
    // The copy must be one version of the source: the one its last-write time names.
    struct stat after;
    if (::fstat(in.Get(), &after) != 0) return abandon(FailureOf(src, errno), false);
    if (!SameContent(sst, after)) return abandon(FileFailure{src, kSourceChanged}, false);
    if (FileResult f = SetAttributes(sst, out.Get(), dst); !f) return abandon(std::move(f), false);

    Staged& p = done.Copy;
    p.Out = std::move(out);
    p.Times[0] = sst.st_atim;
    p.Times[1] = sst.st_mtim;
    p.Dev = t.DirDev;
    p.Ino = t.DirIno;
    p.Dir = std::move(t.Dir);
    p.Folder = std::move(t.To.Folder);
    p.Tmp = std::move(tmp);
    p.Name = std::move(t.To.Name);
    p.Dst = dst;
    p.How = placing;
    done.Bytes = static_cast<std::uint64_t>(sst.st_size);
    return {};
}

}  // namespace

bool SafeCopy::StagesAhead() {
    return true;
}

SafeCopy::StageResult SafeCopy::StageApart(const NString& src, const NString& dst,
                                           StageScratch& scratch, StagedCopy& copy,
                                           const KeepGoing& keepGoing, IDataGate* gate,
                                           Placing placing) {
    copy = StagedCopy();
    copy.d_ = std::make_unique<StagedCopy::Data>();
    int err = 0;
    StageResult r = StageOne(*s_, *scratch.d_, src, dst, keepGoing, gate, placing, *copy.d_, err);
    r.OutOfDescriptors = !r.Result && OutOfDescriptors(err);
    r.OutOfSpace = !r.Result && (err == ENOSPC || err == EDQUOT);
    return r;
}

void SafeCopy::Keep(StagedCopy copy, std::uint64_t tag) {
    if (copy.Empty()) return;
    Staged p = std::move(copy.d_->Copy);
    // One descriptor per folder of the batch, not per copy.
    if (const Staged* last = s_->Batches.Last(); last && last->Dev == p.Dev && last->Ino == p.Ino)
        p.Dir = last->Dir;
    s_->Batches.Keep(std::move(p), tag, copy.d_->Bytes);
}

std::vector<FileFailure> SafeCopy::Flush() {
    std::vector<FileFailure> failures;
    for (PlacingFailure& f : Commit()) failures.push_back(std::move(f.Failure));
    for (FileFailure& f : s_->Written->Flush()) failures.push_back(std::move(f));
    return failures;
}

}  // namespace kes
