/*
 * Runs slowfs as a child process that serves a mount for as long as a SlowMount lives.
 * Construction starts it and polls until the mount shows; a failure leaves mounted_ false and its
 * reason in error_, so callers check Mounted() before using the folder. Destruction unmounts,
 * signals the child and waits for it.
 */
#include "SlowDisk.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Injected.h"

namespace kes::test {

namespace {

const char* const kSlowFs = KESTRUNE_SLOWFS;

// A mounted folder has a different device number from its parent; a stat that fails counts as not
// mounted.
bool IsMountPoint(const NString& path) {
    struct stat here, parent;
    const NString up = path + "/..";
    return ::stat(path.c_str(), &here) == 0 && ::stat(up.c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

}  // namespace

std::string FuseUnusableReason() {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

SlowMount::SlowMount(const NString& backing, const NString& mountPoint, double delayMs,
                     MountLocks locks, MountModes modes, MountNames names)
    : point_(mountPoint) {
    if (*kSlowFs == 0) {
        error_ = "slowfs was not built (libfuse3-dev missing at configure time)";
        return;
    }
    ::mkdir(point_.c_str(), 0755);
    // std::to_string writes six decimals, so a delay of 0.5 is passed as "0.500000".
    std::vector<std::string> args{kSlowFs, "--delay-ms", std::to_string(delayMs)};
    if (locks == MountLocks::Refused) args.emplace_back("--refuse-locks");
    if (modes == MountModes::Refused) args.emplace_back("--refuse-modes");
    if (names == MountNames::Folded) args.emplace_back("--fold-names");
    args.insert(args.end(), {backing, point_, "-f"});
    pid_ = Spawn(args);
    if (pid_ < 0) {
        error_ = "cannot start slowfs";
        return;
    }
    using namespace std::chrono;
    const auto until = steady_clock::now() + seconds(10);
    while (!IsMountPoint(point_) && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    // Looked at again because the loop also ends at the deadline.
    mounted_ = IsMountPoint(point_);
    if (!mounted_) error_ = "slowfs did not mount on " + point_;
}

SlowMount::~SlowMount() {
    if (pid_ < 0) return;
    // Detached, so a descriptor a failed test left open cannot keep it; slowfs then ends.
    // slowfs is ended by its signal too: a failed mount leaves it waiting.
    ::umount2(point_.c_str(), MNT_DETACH);
    ::kill(pid_, SIGTERM);
    // A process stopped by SIGSTOP acts on SIGTERM only after SIGCONT, so a test that froze slowfs
    // must thaw it first.
    Wait(pid_);
}

int SlowFsSelfCheck(const NString& mountPoint, double delayMs) {
    const pid_t pid = Spawn({kSlowFs, "--check", mountPoint, std::to_string(delayMs)});
    return pid < 0 ? -1 : Wait(pid);
}

}  // namespace kes::test
