/*
 * Builds a real file system for one test, mounts it under the given folder and takes it down
 * again. The constructor first settles whether this machine can do it at all, then takes one of
 * three routes: an image formatted and mounted through its driver, an sshd with sshfs in front of
 * a tmpfs, or a tmpfs behind a mount that refuses locks. A route that fails leaves its reason in
 * error_ and returns; only when error_ is still empty is the volume probed for what it can do. The
 * destructor works from whichever members were set, so it also clears up after a route that
 * stopped half way.
 */
#include "RealVolumes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "Injected.h"
#include "LoopImage.h"
#include "SlowDisk.h"
#include "TempTree.h"

namespace kes::test {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// FAT32 needs 65,525 clusters at the least; mkfs.vfat reaches them on 64 MiB.
std::uint64_t ImageSize(VolumeKind kind) {
    // With 512-byte sectors 64 MiB is 131,072 of them, about twice the clusters needed at one
    // sector each. 32 MiB has 65,536, and what the reserved sectors and the tables take leaves
    // fewer than 65,525.
    return kind == VolumeKind::Fat32 ? 64 * kMiB : 32 * kMiB;
}

// Gives a full path because sshd refuses to run when started by a bare name. Empty when none of
// the four folders has the program.
std::string Which(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string p = dir + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// The root of a mounted file system has another device number than the folder above it. A failed
// stat also gives false, so a mount whose driver died looks unmounted here; StillMounted covers
// that case.
bool IsMountPoint(const NString& path) {
    struct stat here, parent;
    const NString up = path + "/..";
    return ::stat(path.c_str(), &here) == 0 && ::stat(up.c_str(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

// Detached when busy, so a descriptor a failed test left open cannot keep the mount;
// without root only fusermount may take a FUSE mount down.
// A FUSE mount whose driver died answers ENOTCONN; it is still there to be taken down.
bool StillMounted(const NString& point) {
    struct stat st;
    // The path is asked about again so that errno surely comes from this stat and not from one
    // inside IsMountPoint.
    return IsMountPoint(point) || (::stat(point.c_str(), &st) != 0 && errno == ENOTCONN);
}

void Unmount(const NString& point) {
    // The first round runs whatever StillMounted would say. A umount2 that worked goes straight
    // back to the check, so mounts stacked on one point come off one after another; the sleeps add
    // up to a second at most.
    for (int attempt = 0; attempt < 50 && (attempt == 0 || StillMounted(point)); ++attempt) {
        if (::umount2(point.c_str(), 0) == 0 || ::umount2(point.c_str(), MNT_DETACH) == 0) continue;
        if (RunProgram("fusermount3", {"-u", "-z", point}) != 0)
            RunProgram("fusermount", {"-u", "-z", point});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void Stop(pid_t& pid) {
    // The guard matters: kill with 0 would signal the test's own process group, and with -1 every
    // process it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    Wait(pid);
    pid = -1;
}

// A port no one listens on now; sshd takes it a moment later.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    // The port stays 0, which makes bind pick a free one; getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// A completed connect is the whole test: nothing is sent, and sshd sees a connection that closes
// at once.
bool Answers(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

bool Exited(pid_t pid) {
    int status = 0;
    // A pid of -1 gives false, so WaitForMount can ask about sshfs_ on volumes that never started
    // one.
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid;
}

bool MakeSparse(const NString& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    // Sets the length without writing, so the image takes disk space only as blocks of it are
    // written.
    const bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

}  // namespace

// gtest uses these as test name suffixes, so each must be unique and hold only letters, digits or
// underscores.
std::string VolumeName(VolumeKind kind) {
    switch (kind) {
        case VolumeKind::Fat32:
            return "Fat32";
        case VolumeKind::Exfat:
            return "Exfat";
        case VolumeKind::Ntfs:
            return "Ntfs";
        case VolumeKind::Share:
            return "Share";
        case VolumeKind::NoLocks:
            return "NoLocks";
    }
    return "?";
}

RealVolume::RealVolume(VolumeKind kind, const NString& folder)
    : kind_(kind), folder_(folder), point_(folder + "/mnt") {
    cannotHere_ = FuseUnusableReason();
    // Nothing has been made yet when this ends the constructor, and error_ stays empty, so the
    // test skips instead of failing.
    if (cannotHere_.empty() && !IsRoot())
        cannotHere_ = "needs root to attach images, mount them and start sshd";
    if (!cannotHere_.empty()) return;
    ::mkdir(folder_.c_str(), 0755);
    ::mkdir(point_.c_str(), 0755);
    switch (kind_) {
        case VolumeKind::Fat32:
        case VolumeKind::Exfat:
        case VolumeKind::Ntfs:
            MountImage();
            break;
        case VolumeKind::Share:
            StartShare();
            break;
        case VolumeKind::NoLocks:
            MountWithoutLocks();
            break;
    }
    // Without a mount the probe would examine the plain folder beneath point_ instead of the
    // volume.
    if (error_.empty()) LookAtIt();
}

RealVolume::~RealVolume() {
    // The order runs from the top layer down: the slow mount lies over backing_, sshfs talks to
    // sshd, and sshd serves files out of backing_. The loop device can be let go only after the
    // driver using it is unmounted, and the image goes last.
    slow_.reset();
    // StillMounted also catches a mount that appeared after WaitForMount had given up.
    if (mounted_ || StillMounted(point_)) Unmount(point_);
    Stop(sshfs_);
    Stop(sshd_);
    backing_.reset();
    if (!device_.empty()) RunProgram("losetup", {"-d", device_});
    if (!image_.empty()) ::unlink(image_.c_str());
}

// Tests want a copied time to be off by less than this, so 1 demands an exact match. On FAT32 a
// source time of 1,650,000,001.5 s may be kept as 1,650,000,000: 1.5 s off, within the 2 s step.
std::int64_t RealVolume::TimeStepNs() const {
    switch (kind_) {
        case VolumeKind::Fat32:
            return 2'000'000'000;  // FAT's own two-second step
        case VolumeKind::Exfat:
            return 1'000'000'000;  // exfat-fuse leaves out the 10 ms part
        case VolumeKind::Ntfs:
            return 100;
        case VolumeKind::Share:
            return 1'000'000'000;  // SFTP version 3 sends whole seconds
        case VolumeKind::NoLocks:
            return 1;
    }
    return 1;
}

void RealVolume::MountImage() {
    image_ = folder_ + "/image";
    if (!MakeSparse(image_, ImageSize(kind_))) {
        error_ = std::string("cannot make the image: ") + std::strerror(errno);
        return;
    }
    std::string out;
    std::string mkfs;
    std::vector<std::string> args;
    if (kind_ == VolumeKind::Fat32) {
        mkfs = "mkfs.vfat";
        args = {"-F", "32", image_};
    } else if (kind_ == VolumeKind::Exfat) {
        mkfs = "mkfs.exfat";
        args = {image_};
    } else {
        mkfs = "mkntfs";
        // -F accepts a plain file where mkntfs expects a block device; -f skips zeroing the
        // volume, which would fill the sparse image.
        args = {"-F", "-f", "-q", image_};
    }
    if (RunProgram(mkfs, args, &out) != 0) {
        error_ = mkfs + " failed: " + out;
        return;
    }
    // exfat-fuse takes only a block device.
    NString source = image_;
    if (kind_ == VolumeKind::Exfat) {
        if (RunProgram("losetup", {"--find", "--show", image_}, &out) != 0) {
            error_ = "no loop device to be had (losetup: " + out + ")";
            return;
        }
        // losetup prints the device and a line feed: "/dev/loop7\n" is cut at 10 to "/dev/loop7".
        // Once device_ is set the destructor detaches it, even if the mount below fails.
        device_ = out.substr(0, out.find('\n'));
        source = device_;
    }
    // Every volume is the user's own, as a USB disk is to whoever plugged it in: the
    // nobody user may write anywhere on it.
    std::string mounter;
    if (kind_ == VolumeKind::Fat32) {
        mounter = "fusefat";
        // FUSE admits only the user who mounted, here root, unless allow_other is given. fusefat
        // writes only when told rw+.
        args = {"-o", "rw+,allow_other", source, point_};
    } else if (kind_ == VolumeKind::Exfat) {
        mounter = "mount.exfat-fuse";
        args = {"-o", "uid=65534,gid=65534", source, point_};
    } else {
        mounter = "ntfs-3g";
        args = {"-o", "uid=65534,gid=65534,allow_other", source, point_};
    }
    if (RunProgram(mounter, args, &out) != 0) {
        error_ = mounter + " failed: " + out;
        return;
    }
    WaitForMount();
}

void RealVolume::StartShare() {
    const NString remote = folder_ + "/remote";
    // The tmpfs gives the share a size of its own, so FillUp reaches its end and not that of the
    // machine's disk.
    backing_ = std::make_unique<SmallFileSystem>(remote, "32m");
    if (!backing_->Mounted()) {
        error_ = "cannot mount the share's tmpfs: " + backing_->Error();
        return;
    }
    const NString keys = folder_ + "/ssh";
    ::mkdir(keys.c_str(), 0700);
    std::string out;
    for (const char* key : {"/host", "/user"})
        if (RunProgram("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", keys + key}, &out) !=
            0) {
            error_ = "ssh-keygen failed: " + out;
            return;
        }
    WriteFileAt(keys + "/authorized_keys", ReadFileAt(keys + "/user.pub"), kNew);
    const int port = FreePort();
    const std::string config = keys + "/sshd_config";
    // StrictModes is off because sshd would otherwise turn down a key file below a folder that
    // others may write to. internal-sftp runs inside sshd and needs no separate server program.
    WriteFileAt(config,
                "ListenAddress 127.0.0.1:" + std::to_string(port) + "\nHostKey " + keys +
                    "/host\nAuthorizedKeysFile " + keys +
                    "/authorized_keys\nStrictModes no\nUsePAM no\n"
                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp\n"
                    "PidFile none\n",
                kNew);
    // sshd refuses to start without the empty folder it confines its unprivileged
    // child to; a machine where no sshd ever ran has none.
    ::mkdir("/run/sshd", 0755);
    const std::string sshd = Which("sshd"), sshfs = Which("sshfs");
    if (sshd.empty() || sshfs.empty()) {
        error_ = "sshd or sshfs is not installed";
        return;
    }
    // -D keeps sshd in the foreground, so sshd_ is the process that Stop must end; -f does the
    // same for sshfs below.
    sshd_ = Spawn({sshd, "-D", "-f", config, "-E", keys + "/sshd.log"});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Answers(port) && !Exited(sshd_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Answers(port)) {
        error_ = "sshd does not answer on port " + std::to_string(port) + ": " +
                 ReadFileAt(keys + "/sshd.log");
        return;
    }
    // The host key is new for each volume, so checking it is off and it is recorded nowhere.
    // BatchMode makes a failed login end in an error instead of a prompt that would hang the test.
    sshfs_ = Spawn({sshfs, "root@127.0.0.1:" + remote, point_, "-f", "-o",
                    "IdentityFile=" + keys + "/user" +
                        ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
                        "port=" +
                        std::to_string(port) + ",allow_other"});
    if (WaitForMount()) return;
    error_ += ": " + ReadFileAt(keys + "/sshd.log");
}

void RealVolume::MountWithoutLocks() {
    const NString backing = folder_ + "/backing";
    backing_ = std::make_unique<SmallFileSystem>(backing, "32m");
    if (!backing_->Mounted()) {
        error_ = "cannot mount the tmpfs behind slowfs: " + backing_->Error();
        return;
    }
    // Must follow the mount: earlier it would change the folder that the tmpfs then covers.
    if (::chown(backing.c_str(), kNobody, kNoGroup) != 0) {
        error_ = std::string("cannot give the volume to nobody: ") + std::strerror(errno);
        return;
    }
    slow_ = std::make_unique<SlowMount>(backing, point_, 0.0, MountLocks::Refused);
    if (!slow_->Mounted()) error_ = slow_->Error();
}

bool RealVolume::WaitForMount() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!IsMountPoint(point_) && !Exited(sshfs_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    mounted_ = IsMountPoint(point_);
    if (!mounted_) error_ = VolumeName(kind_) + " did not mount on " + point_;
    return mounted_;
}

void RealVolume::LookAtIt() {
    // Mixed case on purpose: the lower-case lookup below finds this file only where the volume
    // folds case.
    const NString probe = point_ + "/CaseProbe";
    const int fd = ::open(probe.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = "cannot write on " + point_ + ": " + std::strerror(errno);
        return;
    }
    const bool locks = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Saved before close can change errno; it means something only when the lock was refused.
    const int lockError = errno;
    ::close(fd);
    struct stat st;
    foldsCase_ = ::lstat((point_ + "/caseprobe").c_str(), &st) == 0;
    // A driver may accept chmod and ignore it, so the mode is read back; 0640 differs from the
    // 0644 asked for at the open.
    keepsModes_ = ::chmod(probe.c_str(), 0640) == 0 && ::lstat(probe.c_str(), &st) == 0 &&
                  (st.st_mode & 07777) == 0640;
    ::unlink(probe.c_str());
    // A volume that did lock would let the NoLocks tests pass without trying what they are for.
    if (kind_ == VolumeKind::NoLocks && (locks || lockError != ENOLCK)) {
        error_ = "slowfs --refuse-locks did not refuse flock with ENOLCK (" +
                 std::string(locks ? "it locked" : std::strerror(lockError)) + ")";
        return;
    }
    // The probe file was made as root, which proves nothing about the rights of the nobody user.
    const std::string asNobody = AsNobody([&] {
        const NString folder = point_ + "/.nobody-probe";
        if (::mkdir(folder.c_str(), 0755) != 0) return std::string(std::strerror(errno));
        return std::string(::rmdir(folder.c_str()) == 0 ? "ok" : std::strerror(errno));
    });
    if (asNobody != "ok")
        error_ = "the nobody user cannot make a folder on " + point_ + ": " + asNobody;
}

bool FillUp(const NString& folder, std::uint64_t leave) {
    const NString path = folder + "/filler";
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::vector<char> zeros(kMiB, 0);
    std::uint64_t written = 0;
    // Down to a single byte, so not even a small file fits afterwards.
    for (std::size_t chunk = zeros.size(); chunk > 0;) {
        // The size halves only when nothing was written. With 300 KiB free and no partial writes,
        // 1 MiB and 512 KiB fail, 256 KiB fits, then 32, 8 and 4 KiB take the remaining 44. After
        // a single byte fails, 1 / 2 is 0 and the loop ends.
        const ssize_t n = ::write(fd, zeros.data(), chunk);
        if (n > 0)
            written += static_cast<std::uint64_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            chunk /= 2;
    }
    ::fsync(fd);
    // Shortening the filler frees the room, so leave must be smaller than what was written. A
    // leave of 393,216 bytes has space for one 256 KiB copy but not for two.
    const bool gaveBack =
        leave == 0 ||
        (leave < written && ::ftruncate(fd, static_cast<off_t>(written - leave)) == 0 &&
         ::fsync(fd) == 0);
    ::close(fd);
    return written > 0 && gaveBack;
}

}  // namespace kes::test
