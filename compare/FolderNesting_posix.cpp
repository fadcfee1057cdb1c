// The line of a folder's identities on POSIX: each parent reached by ".." from the
// folder's own descriptor, so the line is the real one whatever the path went through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FolderNesting.h"
#include "Path.h"

namespace kes {

namespace {

#ifdef O_PATH
constexpr int kFindOnly = O_PATH;
#else
constexpr int kFindOnly = O_RDONLY;
#endif

// Deeper than any real tree; ends the walk up should the parents never meet the root.
constexpr std::size_t kMaxDepth = 65536;

int OpenFolder(int at, const char* name) {
    int fd;
    do {
        fd = ::openat(at, name, kFindOnly | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

FolderLine FolderLineOf(const NString& path) {
    FolderLine line;
    line.Exists = true;
    NString at = path;
    int fd = at.empty() ? -1 : OpenFolder(AT_FDCWD, at.c_str());
    while (fd < 0) {
        line.Exists = false;
        if (at.empty() || at == "/" || at == ".") return line;
        NString up = FolderPart(at);
        if (up.empty()) up.assign(1, at.front() == '/' ? '/' : '.');
        at = std::move(up);
        fd = OpenFolder(AT_FDCWD, at.c_str());
    }
    struct stat st;
    while (line.Ids.size() < kMaxDepth && ::fstat(fd, &st) == 0) {
        const FolderId id{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)};
        if (!line.Ids.empty() && line.Ids.back() == id) break;  // the root is its own parent
        line.Ids.push_back(id);
        const int up = OpenFolder(fd, "..");
        ::close(fd);
        fd = up;
        if (fd < 0) break;
    }
    if (fd >= 0) ::close(fd);
    return line;
}

}  // namespace kes
