// The case-folding destination of the tests: exFAT through exfat-fuse on a loop device.
#include "FoldingMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace kes::test {

namespace {

// Runs a program from the usual folders and gives its exit code and what it wrote.
// A mount's driver stays behind with the output it was given, so the output goes to a
// file read once the program has returned, not to a pipe read to its end.
int Run(const std::vector<std::string>& args, std::string& output) {
    std::FILE* out = std::tmpfile();
    if (!out) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(::fileno(out), 1);
        ::dup2(::fileno(out), 2);
        ::setenv("PATH", "/usr/sbin:/sbin:/usr/bin:/bin", 1);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    const bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    std::rewind(out);
    char buf[512];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) output.append(buf, n);
    std::fclose(out);
    if (!waited) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

FoldingMount::FoldingMount(const NString& folder)
    : image_(folder + "/exfat.img"), point_(folder + "/mnt") {
    if (::geteuid() != 0) {
        error_ = "needs root (a loop device)";
        return;
    }
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, 32 << 20) != 0) {
        error_ = "cannot make the image";
        if (fd >= 0) ::close(fd);
        return;
    }
    ::close(fd);
    std::string out;
    if (Run({"mkfs.exfat", image_}, out) != 0) {
        error_ = "mkfs.exfat (exfatprogs): " + out;
        return;
    }
    out.clear();
    if (Run({"losetup", "-f", "--show", image_}, out) != 0) {
        error_ = "losetup: " + out;
        return;
    }
    device_ = out.substr(0, out.find('\n'));
    ::mkdir(point_.c_str(), 0755);
    out.clear();
    if (Run({"mount.exfat-fuse", device_, point_}, out) != 0) {
        error_ = "mount.exfat-fuse (exfat-fuse): " + out;
        return;
    }
    mounted_ = true;
}

FoldingMount::~FoldingMount() {
    std::string out;
    if (mounted_ && ::umount2(point_.c_str(), 0) != 0) ::umount2(point_.c_str(), MNT_DETACH);
    if (!device_.empty()) Run({"losetup", "-d", device_}, out);
    ::unlink(image_.c_str());
}

}  // namespace kes::test
