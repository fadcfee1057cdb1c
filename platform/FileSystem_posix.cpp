// POSIX file layer: descriptor-relative access so paths of any length work and each
// file costs one stat per side.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FileSystem.h"

namespace kes {

namespace {

// Reaches files and folders through directory descriptors, with errno kept as the reason for a
// failure. A Folder owns one descriptor; its open and stat methods start from that, and a Reader
// enumerates through it without owning it. OpenFollowingAt and StatFollowingAt try one call first
// and fall back to going down name by name when the path is too long. Stamps pass through InfoOf,
// so a FileInfo has the same form whichever way the file was reached.
FileInfo InfoOf(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode))
        info.Kind = FileKind::File;
    else if (S_ISDIR(st.st_mode))
        info.Kind = FileKind::Folder;
    else
        info.Kind = FileKind::Other;
    info.MtimeSec = st.st_mtim.tv_sec;
    info.MtimeNsec = static_cast<std::int32_t>(st.st_mtim.tv_nsec);
    info.Size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    return info;
}

// A folder opened only to reach its children needs search permission alone, so a
// destination folder that can be entered but not listed still gives its stamps.
#ifdef O_PATH
constexpr int kStatOnly = O_PATH;
#else
// Without O_PATH the folder is opened for reading, so read permission is needed here too.
constexpr int kStatOnly = O_RDONLY;
#endif

// openat with O_CLOEXEC, asked again when a signal interrupts it.
int OpenRetrying(int dirfd, const char* name, int how) {
    int fd;
    do {
        fd = ::openat(dirfd, name, how | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// err gets 0 on success, so a Folder filled from here holds either a descriptor or a reason.
// O_DIRECTORY makes a plain file fail with ENOTDIR.
int OpenDirAt(int dirfd, const char* name, FolderUse use, int& err) {
    const int fd =
        OpenRetrying(dirfd, name, (use == FolderUse::List ? O_RDONLY : kStatOnly) | O_DIRECTORY);
    err = fd < 0 ? errno : 0;
    return fd;
}

// Buffer for one folder's enumeration; large enough that most folders take one call.
constexpr size_t kDentBuf = 32 * 1024;

// The bytes from Pos up to Len are records not yet handed out; both start at 0, so the first Next
// fills the buffer. Fd is borrowed from the Folder, which must stay open as long as the reader is
// used.
struct DentReader {
    int Fd;
    std::unique_ptr<char[]> Buf{new char[kDentBuf]};
    long Len = 0;
    long Pos = 0;
    bool Failed = false;
};

}  // namespace

FileInfo StatPath(const NString& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return InfoOf(st);
}

Folder::~Folder() {
    if (fd_ >= 0) ::close(fd_);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), err_(other.err_), read_(other.read_) {
    // The source gives up the descriptor, or both destructors would close the same number.
    other.fd_ = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    // Without this test, a move onto itself would close the descriptor and then lose it.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        err_ = other.err_;
        read_ = other.read_;
        other.fd_ = -1;
    }
    return *this;
}

Folder Folder::Open(const NString& path, FolderUse use) {
    Folder f;
    // An empty path counts as missing, so NotThere is true for it.
    if (path.empty())
        f.err_ = ENOENT;
    else
        f.fd_ = OpenDirAt(AT_FDCWD, path.c_str(), use, f.err_);
    return f;
}

Folder Folder::OpenChild(const NString& name, FolderUse use) const {
    Folder f;
    if (fd_ >= 0)
        f.fd_ = OpenDirAt(fd_, name.c_str(), use, f.err_);
    else
        f.err_ = EBADF;
    return f;
}

Folder Folder::OpenParent(FolderUse use) const {
    return OpenChild("..", use);
}

bool Folder::IsOpen() const {
    return fd_ >= 0;
}

bool Folder::LackedResources() const {
    // EMFILE is the limit of the process, ENFILE that of the whole system.
    return err_ == EMFILE || err_ == ENFILE || err_ == ENOMEM;
}

bool Folder::NotThere() const {
    return err_ == ENOENT || err_ == ENOTDIR;
}

bool Folder::FailedToOpen() const {
    // A default-made Folder has no descriptor but no error either, so it does not count as failed.
    return fd_ < 0 && err_ != 0 && !NotThere();
}

std::string Folder::ErrorText() const {
    return err_ ? SystemErrorText(err_) : std::string();
}

FolderId Folder::Id() const {
    struct stat st;
    // Gives 0/0 when there is no identity to be had; two such ids compare equal, so they say
    // nothing about two folders being the same.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileInfo Folder::StatChild(const NString& name) const {
    struct stat st;
    if (fd_ < 0 || ::fstatat(fd_, name.c_str(), &st, 0) != 0) return {};
    return InfoOf(st);
}

Folder Folder::OpenBelow(NStringView rel, FolderUse use) const {
    Folder f;
    if (fd_ < 0) {
        // Passes on why this folder did not open; EBADF stands for one that was never opened.
        f.err_ = err_ ? err_ : EBADF;
        return f;
    }
    f.fd_ =
        OpenFollowingAt(fd_, rel, (use == FolderUse::List ? O_RDONLY : kStatOnly) | O_DIRECTORY);
    f.err_ = f.fd_ < 0 ? errno : 0;
    return f;
}

FileInfo Folder::StatBelow(NStringView rel, std::string& why) const {
    why.clear();
    struct stat st;
    const int err = fd_ < 0 ? (err_ ? err_ : EBADF) : StatFollowingAt(fd_, rel, st);
    if (err == 0) return InfoOf(st);
    // A missing path leaves `why` empty, which is how the caller tells "not there" from "could not
    // be told".
    if (err != ENOENT && err != ENOTDIR) why = SystemErrorText(err);
    return {};
}

Folder::Reader::Reader(const Folder& folder) {
    if (folder.fd_ < 0) return;
    // getdents moves the descriptor's offset: a second enumeration starts over.
    if (folder.read_ && ::lseek(folder.fd_, 0, SEEK_SET) != 0) return;
    // Marks the offset as moved, so the next Reader rewinds. Readers of one Folder share that
    // offset and must not run at the same time.
    folder.read_ = true;
    auto* r = new DentReader{folder.fd_};
    handle_ = r;
    ok_ = true;
}

Folder::Reader::~Reader() {
    delete static_cast<DentReader*>(handle_);
}

bool Folder::Reader::Next(DirEntry& out) {
    auto* r = static_cast<DentReader*>(handle_);
    if (!r || r->Failed) return false;
    if (r->Pos >= r->Len) {
        long n;
        do {
            n = static_cast<long>(::getdents64(r->Fd, r->Buf.get(), kDentBuf));
        } while (n < 0 && errno == EINTR);
        // 0 is the end of the folder and a negative value an error; Failed then keeps later calls
        // from reading again.
        if (n <= 0) {
            r->Failed = n < 0;
            return false;
        }
        r->Len = n;
        r->Pos = 0;
    }
    auto* d = reinterpret_cast<struct dirent64*>(r->Buf.get() + r->Pos);
    // Records differ in length, so the step to the next one comes from the record itself.
    r->Pos += d->d_reclen;
    // Copied, because the next fill overwrites the buffer.
    out.Name.assign(d->d_name);
    out.HasInfo = false;
    switch (d->d_type) {
        case DT_DIR:
            out.Hint = FileKind::Folder;
            break;
        case DT_REG:
            out.Hint = FileKind::File;
            break;
        default:  // links, unknown types and specials are stat'ed by the caller
            out.Hint = FileKind::None;
            break;
    }
    return true;
}

FileResult MakeFolders(const NString& folder, NewFolderAccess access) {
    if (folder.empty()) return FailureOf(folder, ENOENT);
    struct stat st;
    // Walk up to the nearest folder that exists, then make the missing ones downwards.
    std::vector<std::size_t> missing;
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/') --end;
    for (;;) {
        // Trailing and doubled slashes are left out of each part, so no folder is tried twice.
        const NString part = folder.substr(0, end);
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return FailureOf(part, ENOTDIR);
            break;
        }
        // Not a folder somewhere above: go on up to name the thing in the way.
        if (errno != ENOENT && errno != ENOTDIR) return FailureOf(part, errno);
        // Lengths are collected from the longest to the shortest. For "/a/b/c" with only "/a"
        // there, 6 and then 4 are stored, and the reversed loop below makes "/a/b" before
        // "/a/b/c".
        missing.push_back(end);
        auto sep = folder.rfind('/', end - 1);
        // A relative path has run out of names; its first folder is made in the current one.
        if (sep == NString::npos) break;
        while (sep > 0 && folder[sep - 1] == '/') --sep;
        if (sep == 0) break;  // the root exists
        end = sep;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const NString part = folder.substr(0, *it);
        if (::mkdir(part.c_str(), access == NewFolderAccess::OwnerOnly ? 0700 : 0777) == 0)
            continue;
        const int err = errno;
        // Another process may have made the folder since the stat above; that is success as long
        // as it is a folder.
        if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return FailureOf(part, err);
    }
    return {};
}

int WriteAllAt(int fd, std::string_view data, std::int64_t at) {
    while (!data.empty()) {
        // pwrite takes the offset as an argument and leaves the descriptor's own one alone.
        const ssize_t w = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // After a short write of 4 out of 10 bytes at offset 100, the next round writes the other
        // 6 at 104.
        data.remove_prefix(static_cast<std::size_t>(w));
        at += w;
    }
    return 0;
}

int OpenFollowingAt(int below, NStringView rel, int flags) {
    const NString whole(rel.empty() ? NStringView(".") : rel);
    // PATH_MAX counts the closing null, so a path of exactly that length is already too long.
    if (whole.size() < PATH_MAX) {
        const int fd = OpenRetrying(below, whole.c_str(), flags);
        if (fd >= 0 || errno != ENAMETOOLONG) return fd;
    }
    // Too long for one call: one level held at a time.
    int held = -1;
    int at = below;
    for (std::size_t pos = 0;;) {
        const std::size_t end = std::min(whole.find('/', pos), whole.size());
        const bool last = end == whole.size();
        const NString name = whole.substr(pos, end - pos);
        // Folders on the way need only search permission; the caller's flags apply to the last
        // name alone.
        const int next = OpenRetrying(at, name.c_str(), last ? flags : kStatOnly | O_DIRECTORY);
        // Saved before the close below, which may change errno, and put back for the caller.
        const int err = errno;
        if (held >= 0) ::close(held);
        if (last || next < 0) {
            errno = err;
            return next;
        }
        // The new folder is the start for the next name and is closed once that is open. `below`
        // never gets into `held`, so the caller's descriptor stays open.
        held = at = next;
        pos = end + 1;
    }
}

int StatFollowingAt(int below, NStringView rel, struct stat& st) {
    // An empty rel means the folder itself, which fstat answers without a name.
    if (rel.empty()) return ::fstat(below, &st) == 0 ? 0 : errno;
    const NString whole(rel);
    if (whole.size() < PATH_MAX) {
        if (::fstatat(below, whole.c_str(), &st, 0) == 0) return 0;
        if (errno != ENAMETOOLONG) return errno;
    }
    const std::size_t cut = whole.rfind('/');
    // A single name that is too long cannot be split any further.
    if (cut == NString::npos) return ENAMETOOLONG;
    const int folder =
        OpenFollowingAt(below, NStringView(whole).substr(0, cut), kStatOnly | O_DIRECTORY);
    if (folder < 0) return errno;
    // The last name is stat'ed and not opened, so a file without read permission still gives its
    // stamp. errno is taken before the close.
    const int err = ::fstatat(folder, whole.c_str() + cut + 1, &st, 0) == 0 ? 0 : errno;
    ::close(folder);
    return err;
}

NString FallbackFolder() {
    // An empty HOME counts as unset; the user database is asked next, and "/" is the last resort.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

void RaiseOpenFileLimit() {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. If that fails,
        // the old limit simply stays.
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
}

std::size_t OpenFileLimit() {
    struct rlimit rl;
    // Both a failed query and an unlimited setting give 0, so 0 must not be read as "no
    // descriptors left".
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(rl.rlim_cur);
}

}  // namespace kes
