/*
 * Forks, mounts and walks folders for the reliability tests. A process id from Spawn goes to Wait,
 * which reaps the child and folds its end into one number. SmallFileSystem ties a tmpfs to an
 * object's lifetime, and a failed mount is kept as text for the test to skip on.
 */
#include "Injected.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "InChild.h"

extern char** environ;

namespace kes::test {

bool IsRoot() {
    return ::geteuid() == 0;
}

std::string AsNobody(const std::function<std::string()>& fn) {
    return InChild([&]() -> std::string {
        // Groups go first, then the group ids, and the user id last, since giving up root also
        // gives up the right to change the others. Setting real, effective and saved ids leaves
        // none to switch back to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() != kNobody)
            return "!drop";
        return fn();
    });
}

std::string Describe(const FileResult& r) {
    return r ? "ok" : Describe(r.Failure().Path, r.Failure().Reason);
}

std::string Describe(const NString& path, const std::string& reason) {
    return path + " | " + reason;
}

SmallFileSystem::SmallFileSystem(const NString& mountPoint, const std::string& size)
    : point_(mountPoint) {
    ::mkdir(point_.c_str(), 0755);
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("kestrune-test", point_.c_str(), "tmpfs", 0, options.c_str()) == 0)
        mounted_ = true;
    else
        error_ = std::strerror(errno);
}

SmallFileSystem::~SmallFileSystem() {
    // MNT_DETACH takes the mount out of the tree even while something still holds it open.
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
}

pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // No PATH search is made, so args[0] must be a path. The child gets the current environment,
    // which is how LD_PRELOAD set by a test reaches it.
    if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGKILL, signal 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::vector<NString> TempFilesBelow(const NString& root) {
    std::vector<NString> out;
    std::error_code ec;
    // Links to folders are not followed, and an error ends the walk with what was found so far, so
    // a missing root gives an empty list.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (IsCopyTempName(it->path().filename().native())) out.push_back(it->path().native());
    }
    return out;
}

}  // namespace kes::test
