// The line of a folder's identities on Windows: the folder's final path, with links
// and junctions resolved by the system, then each folder above it by name.
#include <windows.h>

#include "FolderNesting.h"
#include "NoCriticalErrorBoxes_win.h"
#include "Path.h"

namespace kes {

namespace {

constexpr std::size_t kMaxDepth = 65536;

HANDLE OpenFolder(const NString& path) {
    return CreateFileW(ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsFolder(HANDLE h, FolderId& id) {
    BY_HANDLE_FILE_INFORMATION bi;
    if (!GetFileInformationByHandle(h, &bi) || !(bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    id = {bi.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow};
    return true;
}

NString FinalPath(HANDLE h) {
    NString buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(n + 1);
    }
}

// The path made absolute, so a relative one has folders above it too.
NString FullPath(const NString& path) {
    if (path.size() == 2 && path[1] == L':') return path + L'\\';  // a drive means its root
    const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    NString full(need, L'\0');
    const DWORD n = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (n == 0 || n >= need) return path;
    full.resize(n);
    return full;
}

// The folder above a final path; a drive keeps its separator ("\\?\C:\").
NString Above(const NString& path) {
    NString up = FolderPart(path);
    if (!up.empty() && up.back() == L':') up.push_back(L'\\');
    return up;
}

}  // namespace

FolderLine FolderLineOf(const NString& path) {
    NoCriticalErrorBoxes guard;
    FolderLine line;
    line.Exists = true;
    NString at = path.empty() ? path : FullPath(path);
    FolderId id;
    HANDLE h = at.empty() ? INVALID_HANDLE_VALUE : OpenFolder(at);
    while (h == INVALID_HANDLE_VALUE || !IsFolder(h, id)) {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        line.Exists = false;
        NString up = FolderPart(at);
        if (up.empty() || up == at) return line;
        if (up.back() == L':') up.push_back(L'\\');
        if (up == at) return line;
        at = std::move(up);
        h = OpenFolder(at);
    }
    NString real = FinalPath(h);
    CloseHandle(h);
    line.Ids.push_back(id);
    while (!real.empty() && line.Ids.size() < kMaxDepth) {
        const NString up = Above(real);
        if (up.empty() || up == real) break;
        real = up;
        h = OpenFolder(real);
        if (h == INVALID_HANDLE_VALUE) break;
        const bool ok = IsFolder(h, id);
        CloseHandle(h);
        if (!ok || line.Ids.back() == id) break;
        line.Ids.push_back(id);
    }
    return line;
}

}  // namespace kes
