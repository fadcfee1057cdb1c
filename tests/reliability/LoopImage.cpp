/*
 * Builds a throwaway file system: a sparse image file is attached to a loop device, formatted and
 * mounted on a folder, and a step that fails leaves its reason in error_ and ends the constructor.
 * device_, mounted_ and frozen_ record how far things have got, so the destructor undoes a
 * half-built object by the same path as a whole one. The loop and mkfs tools run as child
 * processes through RunProgram, while mounting, freezing and shutting down are direct system calls
 * on the mount point.
 */
#include "LoopImage.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace kes::test {

namespace {

// The shutdown ioctl of XFS, which ext4 answers under the same number; the flag drops
// what the log holds in memory, as a power cut does.
constexpr unsigned long kGoingDown = _IOR('X', 125, std::uint32_t);
constexpr std::uint32_t kGoingDownNoLogFlush = 0x2;

// The first folder holding an executable of that name wins; PATH is not consulted. Empty when none
// has it.
std::string Find(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string p = dir + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

}  // namespace

int RunProgram(const std::string& name, const std::vector<std::string>& args, std::string* output) {
    const std::string path = Find(name);
    if (path.empty()) {
        if (output) *output = name + " not found";
        return -1;
    }
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so the child keeps only its output and error
    // streams while both pipe ends vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    posix_spawn_file_actions_adddup2(&actions, p[1], 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[1]);
    std::string out;
    char buf[1024];
    ssize_t n;
    // Drained before waitpid, since a child that fills the pipe would block and never exit. The
    // end of file comes only because the parent's own write end was closed above.
    while ((n = ::read(p[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(p[0]);
    if (output) *output = out;
    if (rc != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit code of 3 gives 3; a child killed by signal 9 gives 137, as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

LoopImage::LoopImage(const NString& folder, const std::string& type, const std::string& options,
                     std::uint64_t size, const NString& imageFolder)
    : image_((imageFolder.empty() ? folder : imageFolder) + "/image"),
      point_(folder + "/mnt"),
      type_(type),
      options_(options) {
    if (::geteuid() != 0) {
        error_ = "needs root to attach a loop device and mount it";
        return;
    }
    ::mkdir(folder.c_str(), 0755);
    ::mkdir(point_.c_str(), 0755);
    // The image is sparse, so only what is written costs.
    const int fd = ::open(image_.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error_ = std::string("cannot make the image: ") + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return;
    }
    ::close(fd);
    std::string out;
    if (RunProgram("losetup", {"--find", "--show", image_}, &out) != 0) {
        error_ = "no loop device to be had (losetup: " + out + ")";
        return;
    }
    // losetup ends the device path with a newline, which must go before mkfs and mount get it:
    // "/dev/loop0\n" becomes "/dev/loop0".
    device_ = out.substr(0, out.find('\n'));
    const std::string mkfs = "mkfs." + type_;
    // Both letters mean force, but the two mkfs programs spell it differently.
    const std::vector<std::string> args = type_ == "xfs"
                                              ? std::vector<std::string>{"-q", "-f", device_}
                                              : std::vector<std::string>{"-q", "-F", device_};
    if (RunProgram(mkfs, args, &out) != 0) {
        error_ = mkfs + " failed: " + out;
        return;
    }
    Mount();
}

bool LoopImage::Mount() {
    if (::mount(device_.c_str(), point_.c_str(), type_.c_str(), 0, options_.c_str()) != 0) {
        error_ = "cannot mount " + type_ + ": " + std::strerror(errno);
        return false;
    }
    mounted_ = true;
    error_.clear();
    return true;
}

LoopImage::~LoopImage() {
    if (frozen_) Thaw();
    // A plain unmount fails while something still holds the mount open; the lazy one then takes it
    // out of the tree at once.
    if (mounted_ && ::umount2(point_.c_str(), 0) != 0) ::umount2(point_.c_str(), MNT_DETACH);
    if (!device_.empty()) RunProgram("losetup", {"-d", device_});
    ::unlink(image_.c_str());
    ::rmdir(point_.c_str());
}

bool LoopImage::ShutDownWithoutLogFlush() {
    const int fd = ::open(point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    std::uint32_t flags = kGoingDownNoLogFlush;
    const int rc = ::ioctl(fd, kGoingDown, &flags);
    // close may overwrite errno, and the caller is promised the ioctl's.
    const int err = errno;
    ::close(fd);
    errno = err;
    return rc == 0;
}

bool LoopImage::Remount() {
    if (mounted_ && ::umount2(point_.c_str(), 0) != 0) {
        error_ = std::string("cannot unmount: ") + std::strerror(errno);
        return false;
    }
    // Cleared before mounting again, so that after a failed mount the destructor does not unmount
    // what is not there.
    mounted_ = false;
    return Mount();
}

bool LoopImage::Freeze() {
    const int fd = ::open(point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int arg = 0;
    frozen_ = ::ioctl(fd, FIFREEZE, &arg) == 0;
    ::close(fd);
    return frozen_;
}

bool LoopImage::Thaw() {
    const int fd = ::open(point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int arg = 0;
    const bool ok = ::ioctl(fd, FITHAW, &arg) == 0;
    ::close(fd);
    // A failed thaw keeps the flag, so the destructor tries once more.
    if (ok) frozen_ = false;
    return ok;
}

}  // namespace kes::test
