// The drives and the folder picker's view of folders on POSIX: mount points from
// /proc/self/mountinfo, subfolders by readdir.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Drives.h"

namespace kes {

namespace {

// Finds the mount points to offer as drives and answers questions about folder paths and their
// contents. ListDrives reads the mount table and DrivesFromMountInfo splits, unescapes, filters
// and sorts it. The path functions work on text alone, while ProbeFolder and ListSubfolders ask
// the system and turn errno into a FileResult. IsUnder serves both the system-place filter and
// DriveOf; it compares whole names, so "/media/usb2" is not under "/media/usb".
bool IsUnder(std::string_view path, std::string_view folder) {
    if (folder == "/") return !path.empty() && path.front() == '/';
    return path.size() >= folder.size() && path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

// mountinfo writes blanks, tabs, new lines and backslashes of a path as \ooo.
std::string Unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        // A backslash without three octal digits after it is kept as it stands.
        // "/media/My\040Disk" gives "/media/My Disk": 0, 4, 0 make (4 << 3) = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size()) {
            auto oct = [](char c) { return c >= '0' && c <= '7'; };
            if (oct(field[i + 1]) && oct(field[i + 2]) && oct(field[i + 3])) {
                out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                                ((field[i + 2] - '0') << 3) |
                                                (field[i + 3] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> SplitBlanks(std::string_view line) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        // The pieces are views into the caller's line and hold only as long as it does. Runs of
        // blanks yield no empty pieces.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// File systems that hold no user data, or only the system's run-time state.
bool IsPseudoType(std::string_view type) {
    static constexpr std::string_view kPseudo[] = {
        "proc",        "sysfs",    "tmpfs",       "ramfs",      "devtmpfs",       "devpts",
        "cgroup",      "cgroup2",  "securityfs",  "debugfs",    "tracefs",        "pstore",
        "bpf",         "mqueue",   "hugetlbfs",   "configfs",   "fusectl",        "autofs",
        "binfmt_misc", "efivarfs", "nsfs",        "rpc_pipefs", "selinuxfs",      "squashfs",
        "overlay",     "nfsd",     "fuse.portal", "fuse.lxcfs", "fuse.gvfsd-fuse"};
    // Matches the whole type name, so a FUSE type that is not listed here is still offered.
    return std::find(std::begin(kPseudo), std::end(kPseudo), type) != std::end(kPseudo);
}

// Places of the system itself; a volume mounted there is not one a user picks.
bool IsSystemPlace(std::string_view mountPoint) {
    static constexpr std::string_view kSystem[] = {"/proc", "/sys", "/dev",   "/run", "/boot",
                                                   "/efi",  "/etc", "/usr",   "/var", "/snap",
                                                   "/tmp",  "/lib", "/lib64", "/bin", "/sbin"};
    // Must come before the search below: "/run/media" lies under "/run", which would otherwise
    // rule out removable media.
    if (IsUnder(mountPoint, "/run/media")) return false;
    return std::any_of(std::begin(kSystem), std::end(kSystem),
                       [&](std::string_view s) { return IsUnder(mountPoint, s); });
}

}  // namespace

std::vector<NString> DrivesFromMountInfo(std::string_view mountinfo) {
    std::vector<NString> mounts;
    std::istringstream in{std::string(mountinfo)};
    std::string line;
    while (std::getline(in, line)) {
        auto fields = SplitBlanks(line);
        // id parent major:minor root mount-point options [optional...] - type source super
        auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // The number of optional fields varies, so the type is found from the "-" and not by a
        // fixed index. In "36 35 98:0 / /home rw shared:1 - ext4 /dev/sda1 rw", field 4 is "/home"
        // and the field after "-" is "ext4".
        if (fields.size() < 5 || dash == fields.end() || std::next(dash) == fields.end()) continue;
        // Unescaped only after the split, or a blank within the path would have cut it in two.
        std::string mountPoint = Unescape(fields[4]);
        std::string_view type = *std::next(dash);
        // "/" is skipped here because it is put in front after the sort, whatever its file system
        // type.
        if (mountPoint.empty() || mountPoint.front() != '/' || mountPoint == "/") continue;
        if (IsPseudoType(type) || IsSystemPlace(mountPoint)) continue;
        mounts.push_back(std::move(mountPoint));
    }
    std::sort(mounts.begin(), mounts.end());
    // unique drops only neighbours that are equal, so it relies on the sort. A place mounted over
    // twice is then listed once.
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    mounts.insert(mounts.begin(), "/");
    return mounts;
}

std::vector<NString> ListDrives() {
    std::ifstream f("/proc/self/mountinfo");
    // Without a readable mount table the root is still offered, so the list is never empty.
    if (!f) return {"/"};
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return DrivesFromMountInfo(text);
}

NString TrimFolder(NStringView folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    return NString(folder);
}

// "/home/u/" gives "/home", "/home" gives "/", and both "/" and a name without a slash give an
// empty result.
NString ParentFolder(NStringView folder) {
    NString f = TrimFolder(folder);
    size_t pos = f.rfind('/');
    if (pos == NString::npos || f == "/") return {};
    // The only slash left is the root itself; cutting before it would give an empty path.
    if (pos == 0) return "/";
    return TrimFolder(NStringView(f).substr(0, pos));
}

NString DriveOf(NStringView folder, const std::vector<NString>& drives) {
    NString f = TrimFolder(folder);
    NString best = "/";
    for (const auto& d : drives) {
        // Starts from "/" and takes a drive only when it is longer, so the order of the list does
        // not matter. For "/home/data/x", "/home/data" wins over "/home".
        if (d.size() > best.size() && IsUnder(f, d)) best = d;
    }
    return best;
}

NString DriveRoot(NStringView drive) {
    return NString(drive);
}

FileResult ProbeFolder(const NString& folder) {
    // O_DIRECTORY refuses anything but a folder with ENOTDIR, and O_RDONLY tests the read
    // permission.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailureOf(folder, errno);
    ::close(fd);
    // Reading a folder needs r; going into its subfolders needs x as well.
    if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
        return FailureOf(folder, errno);
    return {};
}

FileResult ListSubfolders(const NString& folder, const std::function<bool(NString&&)>& add) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailureOf(folder, errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        // Saved first, as close may change errno.
        const int err = errno;
        ::close(fd);
        return FailureOf(folder, err);
    }
    FileResult result;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) result = FailureOf(folder, errno);
            break;
        }
        // Names starting with a dot are hidden on this platform; "." and ".." with them.
        if (e->d_name[0] == '.') continue;
        bool isFolder = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            struct stat st;
            // With flags 0 the link is followed, so a link to a folder counts, and a dangling one
            // fails the stat and is passed over. DT_UNKNOWN comes from file systems that do not
            // report types.
            isFolder = ::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        // A stop asked for by `add` leaves the result a success.
        if (isFolder && !add(NString(e->d_name))) break;
    }
    ::closedir(dir);
    return result;
}

}  // namespace kes
