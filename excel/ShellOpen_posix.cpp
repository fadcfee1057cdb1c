#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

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

}  // namespace

bool OpenInDefaultApp(const NString& path, std::chrono::milliseconds settle) {
    std::string opener = kOpener;
    NString file = path;
    char* argv[] = {opener.data(), file.data(), nullptr};

    // The opener, and an application it may run itself, get none of our descriptors.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, kOpener, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;

    // Desktop openers hand the file over and end at once, with a nonzero status when
    // nothing can open it. A generic opener runs the application itself and would keep
    // the window waiting until it closes, so after a while it counts as started.
    const auto deadline = std::chrono::steady_clock::now() + settle;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return true;  // reaped by someone else: it did start
        if (std::chrono::steady_clock::now() >= deadline) {
            ReapInBackground(pid);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace kes
