// The run record's files on POSIX: a private folder of the user's own, files opened with
// O_NOFOLLOW and checked once open, appended with write(2), made durable with fdatasync.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "EscapeName.h"
#include "FileSystem.h"
#include "RunLog.h"

namespace kes {

namespace {

std::string Why(const NString& path, int code) {
    return EscapeName(path) + ": " + SystemErrorText(code);
}

class PosixLogFile final : public LogFile {
  public:
    PosixLogFile(int fd, bool wasEmpty) : fd_(fd), wasEmpty_(wasEmpty) {}
    // The object owns the descriptor, which is why copying is deleted: a copy would close it a
    // second time.
    ~PosixLogFile() override { ::close(fd_); }
    PosixLogFile(const PosixLogFile&) = delete;
    PosixLogFile& operator=(const PosixLogFile&) = delete;

    bool Append(std::string_view bytes, std::string& why) override {
        // write may take only part of the bytes, so the loop drops what was taken and goes on with
        // the rest. A failure midway leaves the earlier part in the file.
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            // Interrupted by a signal before anything was written: the same bytes are tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A return of 0 sets no errno, so it is reported as a full disk rather than with a
                // stale code.
                why = "the log file: " + SystemErrorText(n < 0 ? errno : ENOSPC);
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    bool Sync(std::string& why) override {
        if (::fdatasync(fd_) == 0) return true;
        why = "the log file: " + SystemErrorText(errno);
        return false;
    }
    bool WasEmpty() const override { return wasEmpty_; }

  private:
    int fd_;
    bool wasEmpty_;
};

// Opens a log file (O_NONBLOCK: a FIFO put in its place does not hang the run) and takes
// it only when it is a regular file; private ones also the user's own and 0600.
std::unique_ptr<LogFile> TakeFile(int fd, const NString& shown, bool privateOnly,
                                  std::string& why) {
    // Takes over fd: it ends up in the returned PosixLogFile or is closed here. The caller must
    // leave errno as the open set it, since it is read here for the reason.
    if (fd < 0) {
        why = Why(shown, errno);
        return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The text is made before the close, which could change errno.
        why = Why(shown, errno);
        ::close(fd);
        return nullptr;
    }
    // The mask 077 covers all group and other bits: mode 0600 passes, 0640 leaves 040 and is
    // refused.
    if (!S_ISREG(st.st_mode) ||
        (privateOnly && (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))) {
        why = EscapeName(shown) + ": not a private regular file of this user; not written";
        ::close(fd);
        return nullptr;
    }
    // The size is taken now, before this run appends, and decides whether RunLog starts with a
    // heading.
    return std::make_unique<PosixLogFile>(fd, st.st_size == 0);
}

// O_APPEND puts each write at the current end of the file, so runs sharing a day's file do not
// overwrite each other's lines. O_NOFOLLOW refuses a link only as the last part of the path.
constexpr int kAppend = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Removes the day's files past keeping: regular files of exactly our name form only.
void RemoveExpired(int dirfd, const LogDate& today) {
    // closedir closes the descriptor given to fdopendir, so the listing gets a duplicate and dirfd
    // stays usable for the caller.
    const int listFd = ::dup(dirfd);
    if (listFd < 0) return;
    DIR* d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return;
    }
    while (const struct dirent* e = ::readdir(d)) {
        LogDate day;
        struct stat st;
        // The name tests come first, so only files of an expired day cost a stat.
        // AT_SYMLINK_NOFOLLOW makes a link show as a link, which S_ISREG then turns down. A failed
        // removal is passed over.
        if (LogFileDate(e->d_name, day) && LogExpired(day, today) &&
            ::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirfd, e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace

NString DefaultLogFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute path counts; an unset, empty or relative value falls through to HOME.
    if (state && state[0] == '/') return NString(state) + "/Kestrune/logs";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return NString(home) + "/.local/state/Kestrune/logs";
    return {};
}

OpenedLog OpenDailyLog(const NString& folder, const LogDate& today) {
    std::string why;
    if (folder.empty()) {
        why = "no folder for the log (neither XDG_STATE_HOME nor HOME is set)";
        return {nullptr, why};
    }
    (void)MakeFolders(folder, NewFolderAccess::OwnerOnly);  // what is not there shows below
    // The checks below are made on this descriptor and the file is opened relative to it, so
    // replacing the folder's path in between cannot redirect the log.
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirfd < 0) {
        why = Why(folder, errno);
        return {nullptr, why};
    }
    struct stat st;
    if (::fstat(dirfd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        why = EscapeName(folder) + ": the log folder is not private to this user; not written";
        ::close(dirfd);
        return {nullptr, why};
    }
    RemoveExpired(dirfd, today);
    const NString name = LogFileName(today);
    // The mode 0600 applies only when the file is created; one already there keeps its own, which
    // TakeFile checks.
    const int fd = ::openat(dirfd, name.c_str(), kAppend, 0600);
    const int err = errno;
    ::close(dirfd);
    // The close may have changed errno, and TakeFile reads it when fd is negative.
    errno = err;
    std::unique_ptr<LogFile> file = TakeFile(fd, folder + "/" + name, true, why);
    return {std::move(file), why};
}

OpenedLog OpenNamedLog(const NString& path) {
    std::string why;
    // With privateOnly false, an existing file of another owner or with wider access is accepted,
    // as long as it is a regular file.
    std::unique_ptr<LogFile> file = TakeFile(::open(path.c_str(), kAppend, 0600), path, false, why);
    return {std::move(file), why};
}

LogTime LogNow() {
    const std::time_t now = std::time(nullptr);
    struct tm tm {};
    ::localtime_r(&now, &tm);
    LogTime t;
    // tm counts years from 1900 and months from 0: 126 and 11 stand for December 2026.
    t.Date = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    t.Hour = tm.tm_hour;
    t.Minute = tm.tm_min;
    t.Second = tm.tm_sec;
    return t;
}

unsigned long LogProcessId() {
    return static_cast<unsigned long>(::getpid());
}

}  // namespace kes
