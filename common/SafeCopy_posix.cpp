// The run's file operations on POSIX: copies go through a locked temporary file in the
// destination folder and a rename, made durable by one syncfs per file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "SafeCopy.h"

namespace kes {

namespace {

std::string ReasonOf(int err) { return std::generic_category().message(err); }

FileFailure Fail(const NString& path, int err) { return {path, ReasonOf(err)}; }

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

// 0 when all n bytes were written, otherwise errno.
int WriteAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

struct CopyError {
    int Err = 0;
    bool OnRead = false;  // the source could not be read, rather than the copy written
};

// Copies `left` bytes, or up to the end when left is negative.
CopyError CopyByReadWrite(int in, int out, off_t left, std::vector<char>& buf) {
    if (buf.empty()) buf.resize(1 << 20);
    while (left != 0) {
        const std::size_t want =
            left < 0 ? buf.size() : static_cast<std::size_t>(std::min<off_t>(left, buf.size()));
        const ssize_t r = ::read(in, buf.data(), want);
        if (r == 0) return {};
        if (r < 0) {
            if (errno == EINTR) continue;
            return {errno, true};
        }
        if (const int e = WriteAll(out, buf.data(), static_cast<std::size_t>(r))) return {e, false};
        if (left > 0) left -= r;
    }
    return {};
}

// Copies the `size` bytes the source had when its stat was taken, the content its
// last-write time belongs to (all of it when size is 0: some special files report
// no size though they have data). The kernel's own copy first; where it cannot serve
// these two files, plain reads and writes take over where it stopped.
CopyError CopyData(int in, int out, off_t size, std::vector<char>& buf) {
    static bool kernelCopy = true;
    off_t copied = 0;
    while (kernelCopy && (size == 0 || copied < size)) {
        const std::size_t want =
            size == 0 ? std::size_t{1} << 30 : static_cast<std::size_t>(size - copied);
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            if (copied == 0 && size == 0) break;  // maybe a special file: read it
            return {};                            // shrunk since the stat
        }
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
    if (size > 0 && copied >= size) return {};
    return CopyByReadWrite(in, out, size == 0 ? -1 : size - copied, buf);
}

// A temporary file of ours is removed only when no running copy holds its lock.
void RemoveIfAbandoned(int dirfd, const char* name) {
    Fd fd(OpenAt(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.Ok()) return;
    struct stat st, now;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return;
    if (::fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(st, now)) return;
    ::unlinkat(dirfd, name, 0);
}

void RemoveLeftovers(int dirfd) {
    const int own = OpenAt(dirfd, ".", O_RDONLY | O_DIRECTORY);
    if (own < 0) return;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        ::close(own);
        return;
    }
    while (const struct dirent* e = ::readdir(dir)) {
        if (IsCopyTempName(e->d_name)) RemoveIfAbandoned(dirfd, e->d_name);
    }
    ::closedir(dir);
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

}  // namespace

FileResult MakeFolders(const NString& folder) {
    if (folder.empty()) return Fail(folder, ENOENT);
    struct stat st;
    // Walk up to the nearest folder that exists, then make the missing ones downwards.
    std::vector<std::size_t> missing;
    std::size_t end = folder.size();
    while (end > 1 && folder[end - 1] == '/') --end;
    for (;;) {
        const NString part = folder.substr(0, end);
        if (::stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return Fail(part, ENOTDIR);
            break;
        }
        // Not a folder somewhere above: go on up to name the thing in the way.
        if (errno != ENOENT && errno != ENOTDIR) return Fail(part, errno);
        missing.push_back(end);
        auto sep = folder.rfind('/', end - 1);
        if (sep == NString::npos) break;
        while (sep > 0 && folder[sep - 1] == '/') --sep;
        if (sep == 0) break;  // the root exists
        end = sep;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const NString part = folder.substr(0, *it);
        if (::mkdir(part.c_str(), 0777) == 0) continue;
        const int err = errno;
        if (err == EEXIST && ::stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        return Fail(part, err);
    }
    return std::nullopt;
}

FileResult DeleteListedFile(const NString& path) {
    if (::unlinkat(AT_FDCWD, path.c_str(), 0) != 0) return Fail(path, errno);
    return std::nullopt;
}

struct TSafeCopy::State {
    std::vector<char> buf;
    std::set<std::pair<dev_t, ino_t>> cleaned;  // folders whose leftovers are gone
    struct Written {
        Fd Dir;
        NString Folder;
    };
    std::map<dev_t, Written> written;  // one folder per file system written to
};

namespace {

// The destination folder, open, and what stands at the destination name now.
struct Target {
    SplitPath To;
    Fd Dir;
    struct stat DirStat;
    bool HasOld = false;
    struct stat Old;
};

FileResult OpenTarget(const NString& dst, Target& t) {
    t.To = Split(dst);
    if (t.To.Name.empty()) return Fail(dst, EISDIR);
    t.Dir = Fd(OpenAt(AT_FDCWD, t.To.Folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!t.Dir.Ok() || ::fstat(t.Dir.Get(), &t.DirStat) != 0) return Fail(dst, errno);
    t.HasOld = ::fstatat(t.Dir.Get(), t.To.Name.c_str(), &t.Old, AT_SYMLINK_NOFOLLOW) == 0;
    // A folder is not replaced; nor is a file that could not be written in place, just as
    // a plain overwrite would be refused.
    if (t.HasOld && S_ISDIR(t.Old.st_mode)) return Fail(dst, EISDIR);
    if (t.HasOld && S_ISREG(t.Old.st_mode) &&
        ::faccessat(t.Dir.Get(), t.To.Name.c_str(), W_OK, AT_EACCESS) != 0)
        return Fail(dst, errno);
    return std::nullopt;
}

// A fresh temporary file, locked so that another run's clean-up leaves it alone.
int CreateTemp(int dirfd, NString& tmp, Fd& out) {
    for (int tries = 0; tries < 100; ++tries) {
        tmp = NewCopyTempName();
        Fd fd(OpenAt(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (!fd.Ok()) {
            if (errno == EEXIST) continue;
            return errno;
        }
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a clean-up has it
        out = std::move(fd);
        return 0;
    }
    return EEXIST;
}

// The data, then what the copy takes of the source: mode and times; the owner of the
// file being replaced where we may keep it (as an in-place write would).
FileResult FillTemp(int in, const struct stat& sst, int out, const Target& t, const NString& src,
                    const NString& dst, std::vector<char>& buf) {
    if (const CopyError e = CopyData(in, out, sst.st_size, buf); e.Err)
        return Fail(e.OnRead ? src : dst, e.Err);
    if (t.HasOld && S_ISREG(t.Old.st_mode) &&
        (t.Old.st_uid != ::geteuid() || t.Old.st_gid != ::getegid()))
        (void)::fchown(out, t.Old.st_uid, t.Old.st_gid);
    // Set-user and set-group bits are not carried: the copy belongs to whoever runs it.
    if (::fchmod(out, sst.st_mode & 0777) != 0) return Fail(dst, errno);
    const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (::futimens(out, times) != 0) return Fail(dst, errno);
    return std::nullopt;
}

}  // namespace

TSafeCopy::TSafeCopy() : s_(std::make_unique<State>()) {}
TSafeCopy::~TSafeCopy() = default;

FileResult TSafeCopy::CopyOnce(const NString& src, const NString& dst, bool& vanished) {
    Fd in(OpenAt(AT_FDCWD, src.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!in.Ok()) return Fail(src, errno);
    struct stat sst;
    if (::fstat(in.Get(), &sst) != 0) return Fail(src, errno);
    if (!S_ISREG(sst.st_mode)) return FileFailure{src, "Not a regular file"};

    Target t;
    if (FileResult f = OpenTarget(dst, t)) return f;
    const int dir = t.Dir.Get();
    if (s_->cleaned.insert({t.DirStat.st_dev, t.DirStat.st_ino}).second) RemoveLeftovers(dir);

    NString tmp;
    Fd out;
    if (const int e = CreateTemp(dir, tmp, out)) return Fail(dst, e);
    auto abandon = [&](FileFailure f) -> FileResult {
        out.Reset();
        ::unlinkat(dir, tmp.c_str(), 0);
        return f;
    };
    if (FileResult f = FillTemp(in.Get(), sst, out.Get(), t, src, dst, s_->buf))
        return abandon(std::move(*f));

    // Closing reports write errors that some file systems hold back until then. It also
    // drops the lock: a clean-up that takes the finished file before the rename makes
    // the copy start over.
    if (const int e = out.Close()) return abandon(Fail(dst, e));
    if (::renameat(dir, tmp.c_str(), dir, t.To.Name.c_str()) != 0) {
        const int err = errno;
        struct stat st;
        vanished = err == ENOENT && ::fstatat(dir, tmp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
        return abandon(Fail(dst, err));
    }

    if (!s_->written.contains(t.DirStat.st_dev))
        s_->written.emplace(t.DirStat.st_dev, State::Written{std::move(t.Dir), t.To.Folder});
    return std::nullopt;
}

std::vector<FileFailure> TSafeCopy::Flush() {
    std::vector<FileFailure> failures;
    for (auto& [dev, w] : s_->written) {
        if (::syncfs(w.Dir.Get()) != 0) failures.push_back(Fail(w.Folder, errno));
    }
    s_->written.clear();
    return failures;
}

}  // namespace kes
