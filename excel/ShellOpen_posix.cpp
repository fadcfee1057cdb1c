#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "FileSystem.h"
#include "Path.h"
#include "ShellOpen.h"

extern char** environ;

namespace kes {

NString TempFolder() {
    const char* env = std::getenv("TMPDIR");
    // A relative TMPDIR would make the opener read the file name as it likes.
    NString folder = (env && env[0] == '/') ? NString(env) : NString("/tmp");
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

NString CreateUniqueFile(const NString& folder, NStringView prefix, NStringView suffix) {
    NString pattern = JoinPath(folder, NString(prefix) + "XXXXXX" + NString(suffix));
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkstemps creates the file exclusively with mode 0600.
    const int fd = ::mkstemps(buf.data(), static_cast<int>(suffix.size()));
    if (fd < 0) return {};
    ::close(fd);
    return NString(buf.data());
}

void RemoveFileQuietly(const NString& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

std::string PathForCFile(const NString& path) {
    return path;
}

NString ExportFolder() {
    auto absolute = [](const char* v) { return v && v[0] == '/'; };
    NString base;
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); absolute(cache)) {
        base = cache;
    } else {
        NString home;
        if (const char* h = std::getenv("HOME"); absolute(h)) {
            home = h;
        } else if (const passwd* pw = ::getpwuid(::getuid()); pw && absolute(pw->pw_dir)) {
            home = pw->pw_dir;
        } else {
            return {};
        }
        while (home.size() > 1 && home.back() == '/') home.pop_back();
        base = home == "/" ? NString("/.cache") : JoinPath(home, ".cache");
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base == "/" ? NString("/Kestrune") : JoinPath(base, "Kestrune");
}

LocalTime LocalTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

NString CreateExportFile(const NString& folder, const LocalTime& when) {
    for (int n = 1; n <= 10000; ++n) {
        const NString path = JoinPath(folder, ExportFileName(when, n));
        // Exclusive creation refuses any name already there, a link included.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);  // exactly the user's, whatever the umask
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return {};
    }
    return {};
}

bool PrepareExportFolder(const NString& folder) {
    if (folder.empty() || !MakeFolders(folder, NewFolderAccess::OwnerOnly)) return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;  // a link in its place
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ok && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) ok = ::fchmod(fd, 0700) == 0;
    ::close(fd);
    return ok;
}

bool CommitExportFile(const NString& temporary, const NString& final) {
    const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) == 0;
    ::close(fd);
    // rename replaces a link at the final name; it never writes through one.
    if (!ok || ::rename(temporary.c_str(), final.c_str()) != 0) return false;
    const int dir = ::open(FolderPart(final).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void RemoveOldExports(const NString& folder, std::chrono::seconds keep) {
    // Through a link the clean-up would remove files of our name form elsewhere.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const int fd = ::dirfd(dir);
    const std::time_t before = std::time(nullptr) - static_cast<std::time_t>(keep.count());
    while (const dirent* e = ::readdir(dir)) {
        if (!IsExportFileName(e->d_name)) continue;
        struct stat st {};
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Only files we could have written: a link or a folder of that name stays.
        if (!S_ISREG(st.st_mode) || st.st_mtime >= before) continue;
        ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(dir);
}

namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

void ReapInBackground(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// A started opener process, asked with a wait that never blocks.
class SpawnRun final : public IOpenRun {
  public:
    explicit SpawnRun(pid_t pid) : pid_(pid) {}
    ~SpawnRun() override {
        // It may be running the application itself: never stopped, only reaped.
        if (state_ == State::Running) ReapInBackground(pid_);
    }
    SpawnRun(const SpawnRun&) = delete;
    SpawnRun& operator=(const SpawnRun&) = delete;

    State Poll() override {
        if (state_ != State::Running) return state_;
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Desktop openers hand the file over and end, nonzero when nothing can open it.
            state_ = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? State::Opened : State::Failed;
        } else if (done < 0 && errno != EINTR) {
            state_ = State::Opened;  // reaped by someone else: it did start, nothing more is known
        }
        return state_;
    }

  private:
    pid_t pid_;
    State state_ = State::Running;
};

}  // namespace

std::unique_ptr<IOpenRun> StartDefaultApp(const NString& path) {
    std::string opener = kOpener;
    NString file = path;
    char* argv[] = {opener.data(), file.data(), nullptr};

    // The opener, and an application it may run itself, get none of our descriptors.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return FinishedOpenRun(false);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, kOpener, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return FinishedOpenRun(false);
    return std::make_unique<SpawnRun>(pid);
}

}  // namespace kes
