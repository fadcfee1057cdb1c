// The run's file operations on POSIX: copies go through a locked temporary file in the
// destination folder and a rename, made durable by one syncfs per file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

CopyError CopyByReadWrite(int in, int out, std::vector<char>& buf) {
    if (buf.empty()) buf.resize(1 << 20);
    for (;;) {
        const ssize_t r = ::read(in, buf.data(), buf.size());
        if (r == 0) return {};
        if (r < 0) {
            if (errno == EINTR) continue;
            return {errno, true};
        }
        if (const int e = WriteAll(out, buf.data(), static_cast<std::size_t>(r))) return {e, false};
    }
}

// Copies from the current offset of `in` to its end. The kernel's own copy first; where
// it cannot serve these two files, plain reads and writes take over where it stopped.
CopyError CopyData(int in, int out, off_t size, std::vector<char>& buf) {
    static bool kernelCopy = true;
    off_t copied = 0;
    while (kernelCopy) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t{1} << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0) {
            // Some special files report nothing to the kernel copy though they have data.
            if (copied == 0 && size > 0) break;
            return {};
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
    return CopyByReadWrite(in, out, buf);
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

TSafeCopy::TSafeCopy() : s_(std::make_unique<State>()) {}
TSafeCopy::~TSafeCopy() = default;

FileResult TSafeCopy::Copy(const NString& src, const NString& dst) {
    const SplitPath to = Split(dst);
    if (to.Name.empty()) return Fail(dst, EISDIR);

    Fd in(OpenAt(AT_FDCWD, src.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK));
    if (!in.Ok()) return Fail(src, errno);
    struct stat sst;
    if (::fstat(in.Get(), &sst) != 0) return Fail(src, errno);
    if (!S_ISREG(sst.st_mode)) return FileFailure{src, "Not a regular file"};

    Fd dir(OpenAt(AT_FDCWD, to.Folder.c_str(), O_RDONLY | O_DIRECTORY));
    if (!dir.Ok()) return Fail(dst, errno);
    struct stat dirst;
    if (::fstat(dir.Get(), &dirst) != 0) return Fail(dst, errno);
    if (s_->cleaned.insert({dirst.st_dev, dirst.st_ino}).second) RemoveLeftovers(dir.Get());

    // What is at the destination now. A folder is not replaced; a file that we could not
    // write in place is not replaced either, just as a plain overwrite would be refused.
    struct stat old;
    const bool hasOld = ::fstatat(dir.Get(), to.Name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (hasOld && S_ISDIR(old.st_mode)) return Fail(dst, EISDIR);
    if (hasOld && S_ISREG(old.st_mode) &&
        ::faccessat(dir.Get(), to.Name.c_str(), W_OK, AT_EACCESS) != 0)
        return Fail(dst, errno);

    // A fresh temporary file, locked so that another run's clean-up leaves it alone.
    NString tmp;
    Fd out;
    for (int tries = 0; !out.Ok(); ++tries) {
        if (tries == 100) return Fail(dst, EEXIST);
        tmp = NewCopyTempName();
        Fd fd(OpenAt(dir.Get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        if (!fd.Ok()) {
            if (errno == EEXIST) continue;
            return Fail(dst, errno);
        }
        struct stat mine, named;
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;  // a clean-up has it
        if (::fstat(fd.Get(), &mine) != 0 ||
            ::fstatat(dir.Get(), tmp.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(mine, named))
            continue;  // removed by a clean-up before we held the lock
        out = std::move(fd);
    }

    auto abandon = [&](FileFailure f) -> FileResult {
        out.Reset();
        ::unlinkat(dir.Get(), tmp.c_str(), 0);
        return f;
    };

    if (const CopyError e = CopyData(in.Get(), out.Get(), sst.st_size, s_->buf); e.Err)
        return abandon(Fail(e.OnRead ? src : dst, e.Err));
    // Keep the owner of the file being replaced where we may (as an in-place write would).
    if (hasOld && S_ISREG(old.st_mode) && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        (void)::fchown(out.Get(), old.st_uid, old.st_gid);
    // Set-user and set-group bits are not carried: the copy belongs to whoever runs it.
    if (::fchmod(out.Get(), sst.st_mode & 0777) != 0) return abandon(Fail(dst, errno));
    const struct timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (::futimens(out.Get(), times) != 0) return abandon(Fail(dst, errno));

    // The lock lives on in a duplicate until the rename, so that no clean-up removes the
    // finished file in between; closing the writer still reports late write errors.
    Fd lock(::fcntl(out.Get(), F_DUPFD_CLOEXEC, 0));
    if (const int e = out.Close()) return abandon(Fail(dst, e));
    if (::renameat(dir.Get(), tmp.c_str(), dir.Get(), to.Name.c_str()) != 0)
        return abandon(Fail(dst, errno));
    lock.Reset();

    if (!s_->written.contains(dirst.st_dev))
        s_->written.emplace(dirst.st_dev, State::Written{std::move(dir), to.Folder});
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
