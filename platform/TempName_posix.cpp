// The process mark of temporary names on Linux: the boot and process-id namespace it
// runs in, its process id and its start time, as /proc tells them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "TempName.h"

namespace kes {

namespace {

// The whole of a small /proc file; errno is kept when it cannot be read.
bool ReadSmallFile(const char* path, std::string& text) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[1024];
    ssize_t n;
    text.clear();
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            errno = err;
            return false;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// The start time of a process in clock ticks since boot (field 22 of its stat file,
// counted after the command name, which may hold spaces and parentheses). 0: unknown.
std::uint64_t StartTimeIn(const std::string& stat) {
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::size_t pos = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (pos < stat.size() && stat[pos] == ' ') ++pos;
        const std::size_t end = stat.find(' ', pos);
        if (field == 22) return std::strtoull(stat.substr(pos, end - pos).c_str(), nullptr, 10);
        if (end == std::string::npos) return 0;
        pos = end;
    }
    return 0;
}

std::uint64_t Fnv1a(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// One boot of this host and the process-id namespace the id counts in: within it, a
// process id names one process at a time. 0 when either cannot be told.
std::uint64_t ThisPlace() {
    std::string boot;
    struct stat ns;
    if (!ReadSmallFile("/proc/sys/kernel/random/boot_id", boot) || boot.empty() ||
        ::stat("/proc/self/ns/pid", &ns) != 0)
        return 0;
    const std::uint64_t place =
        Fnv1a(boot + ":" + std::to_string(ns.st_dev) + ":" + std::to_string(ns.st_ino));
    return place ? place : 1;
}

TempOwner Look() {
    TempOwner me;
    me.Pid = static_cast<std::uint32_t>(::getpid());
    std::string stat;
    if (ReadSmallFile("/proc/self/stat", stat)) me.Start = StartTimeIn(stat);
    me.Place = me.Start ? ThisPlace() : 0;
    return me;
}

}  // namespace

TempOwner ThisProcessAsOwner() {
    // Taken once per thread; a forked child is another process and looks again.
    thread_local TempOwner me = Look();
    if (me.Pid != static_cast<std::uint32_t>(::getpid())) me = Look();
    return me;
}

bool OwnerGone(const TempOwner& owner) {
    const TempOwner me = ThisProcessAsOwner();
    if (owner.Place == 0 || owner.Place != me.Place || owner.Pid == 0) return false;
    if (owner.Pid == me.Pid) return owner.Start != me.Start;
    const std::string path = "/proc/" + std::to_string(owner.Pid) + "/stat";
    std::string stat;
    if (!ReadSmallFile(path.c_str(), stat)) return errno == ENOENT || errno == ESRCH;
    const std::uint64_t start = StartTimeIn(stat);
    return start != 0 && start != owner.Start;
}

}  // namespace kes
