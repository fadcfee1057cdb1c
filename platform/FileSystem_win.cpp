// Windows file layer: folders held as full paths and enumerated with FindFirstFileExW;
// stats follow links; a bare drive means its root and long paths take the \\?\ form.
#include <windows.h>

#include <cwctype>
#include <vector>

#include "FileSystem.h"
#include "NoCriticalErrorBoxes_win.h"

namespace kes {

namespace {

// FILETIME counts 100-ns ticks from 1601-01-01 UTC.
constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;

FileInfo InfoOf(DWORD attrs, const FILETIME& written, DWORD sizeHigh, DWORD sizeLow) {
    FileInfo info;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY)
        info.Kind = FileKind::Folder;
    else if (attrs & FILE_ATTRIBUTE_DEVICE)
        info.Kind = FileKind::Other;
    else
        info.Kind = FileKind::File;
    const auto ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(written.dwHighDateTime) << 32) |
                                  written.dwLowDateTime) -
        kTicksTo1970;
    std::int64_t sec = ticks / kTicksPerSecond;
    std::int64_t rest = ticks % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --sec;
    }
    info.MtimeSec = sec;
    info.MtimeNsec = static_cast<std::int32_t>(rest * 100);
    info.Size = (static_cast<std::uint64_t>(sizeHigh) << 32) | sizeLow;
    return info;
}

// A handle for reading the attributes of what the path leads to, links followed;
// folders included.
HANDLE OpenForAttributes(const NString& api) {
    return CreateFileW(api.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool InfoByHandle(const NString& api, BY_HANDLE_FILE_INFORMATION& bi) {
    HANDLE h = OpenForAttributes(api);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(h, &bi);
    CloseHandle(h);
    return ok != 0;
}

FileInfo StatApi(const NString& api) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (GetFileAttributesExW(api.c_str(), GetFileExInfoStandard, &d)) {
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return InfoOf(d.dwFileAttributes, d.ftLastWriteTime, d.nFileSizeHigh, d.nFileSizeLow);
        // A link or junction: what it points to, or nothing when that is gone.
        BY_HANDLE_FILE_INFORMATION bi;
        if (!InfoByHandle(api, bi)) return {};
        return InfoOf(bi.dwFileAttributes, bi.ftLastWriteTime, bi.nFileSizeHigh, bi.nFileSizeLow);
    }
    // A file the system holds open without sharing (pagefile.sys) still has a
    // directory entry to read.
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
        WIN32_FIND_DATAW fd;
        HANDLE h =
            FindFirstFileExW(api.c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr, 0);
        if (h != INVALID_HANDLE_VALUE) {
            FindClose(h);
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                return InfoOf(fd.dwFileAttributes, fd.ftLastWriteTime, fd.nFileSizeHigh,
                              fd.nFileSizeLow);
        }
    }
    return {};
}

}  // namespace

FileInfo StatPath(const NString& path) {
    if (path.empty()) return {};
    NoCriticalErrorBoxes guard;
    return StatApi(ApiPath(path));
}

Folder::~Folder() = default;

Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), open_(other.open_), err_(other.err_) {
    other.open_ = false;
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        path_ = std::move(other.path_);
        open_ = other.open_;
        err_ = other.err_;
        other.open_ = false;
    }
    return *this;
}

namespace {

// Windows has no search-only open: a folder that can be entered can be stat'ed. A
// folder to be listed is asked for the right to list it too, so one whose listing is
// denied fails here, as its open does on POSIX, and not later as an empty listing.
void OpenAt(NString path, FolderUse use, NString& heldPath, bool& open, unsigned long& err) {
    SetLastError(ERROR_SUCCESS);
    const NString api = ApiPath(path);
    const FileInfo info = StatApi(api);
    open = info.Kind == FileKind::Folder;
    err = open ? 0 : info.Kind == FileKind::None ? GetLastError() : ERROR_DIRECTORY;
    if (!open && err == ERROR_SUCCESS) err = ERROR_PATH_NOT_FOUND;
    if (open && use == FolderUse::List) {
        HANDLE h = CreateFileW(api.c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
            open = false;
            err = ERROR_ACCESS_DENIED;
        } else if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
    heldPath = std::move(path);
}

}  // namespace

Folder Folder::Open(const NString& path, FolderUse use) {
    Folder f;
    if (path.empty()) {
        f.err_ = ERROR_PATH_NOT_FOUND;
        return f;
    }
    NoCriticalErrorBoxes guard;
    OpenAt(path, use, f.path_, f.open_, f.err_);
    return f;
}

Folder Folder::OpenChild(const NString& name, FolderUse use) const {
    Folder f;
    if (!open_) {
        f.err_ = ERROR_INVALID_HANDLE;
        return f;
    }
    OpenAt(ChildPath(path_, name), use, f.path_, f.open_, f.err_);
    return f;
}

Folder Folder::OpenParent(FolderUse use) const {
    Folder f;
    const auto cut = path_.find_last_of(L"\\/");
    if (!open_ || cut == NString::npos || cut == 0) {
        f.err_ = ERROR_PATH_NOT_FOUND;
        return f;
    }
    OpenAt(path_.substr(0, cut), use, f.path_, f.open_, f.err_);
    return f;
}

bool Folder::IsOpen() const {
    return open_;
}

bool Folder::LackedResources() const {
    switch (err_) {
        case ERROR_TOO_MANY_OPEN_FILES:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NO_SYSTEM_RESOURCES:
        case ERROR_NONPAGED_SYSTEM_RESOURCES:
        case ERROR_PAGED_SYSTEM_RESOURCES:
        case ERROR_NOT_ENOUGH_QUOTA:
            return true;
        default:
            return false;
    }
}

bool Folder::NotThere() const {
    switch (err_) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_DRIVE:
            return true;
        default:
            return false;
    }
}

bool Folder::FailedToOpen() const {
    return !open_ && err_ != 0 && !NotThere();
}

std::string Folder::ErrorText() const {
    if (open_ || err_ == 0) return {};
    return SystemErrorText(err_);
}

FolderId Folder::Id() const {
    BY_HANDLE_FILE_INFORMATION bi;
    if (!open_ || !InfoByHandle(ApiPath(path_), bi)) return {};
    return {bi.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(bi.nFileIndexHigh) << 32) | bi.nFileIndexLow};
}

FileInfo Folder::StatChild(const NString& name) const {
    if (!open_) return {};
    return StatApi(ApiPath(ChildPath(path_, name)));
}

Folder Folder::OpenBelow(NStringView rel, FolderUse use) const {
    Folder f;
    if (!open_) {
        f.err_ = err_ ? err_ : ERROR_INVALID_HANDLE;
        return f;
    }
    NoCriticalErrorBoxes guard;
    OpenAt(rel.empty() ? path_ : ChildPath(path_, rel), use, f.path_, f.open_, f.err_);
    return f;
}

FileInfo Folder::StatBelow(NStringView rel, std::string& why) const {
    why.clear();
    if (!open_) {
        const DWORD err = err_ ? err_ : ERROR_INVALID_HANDLE;
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND) why = SystemErrorText(err);
        return {};
    }
    NoCriticalErrorBoxes guard;
    // ApiPath gives the \\?\ form, so the length of the path does not matter.
    const NString api = ApiPath(ChildPath(path_, rel));
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(api.c_str(), GetFileExInfoStandard, &d)) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
        if (err != ERROR_SHARING_VIOLATION) {
            why = SystemErrorText(err);
            return {};
        }
    }
    const FileInfo info = StatApi(api);
    if (info.Kind == FileKind::None) {
        const DWORD err = GetLastError();
        if (err != 0 && err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)
            why = SystemErrorText(err);
    }
    return info;
}

namespace {

struct FindState {
    WIN32_FIND_DATAW Data;
    NString Folder;
};

}  // namespace

Folder::Reader::Reader(const Folder& folder) {
    if (!folder.open_) return;
    NString pattern = ApiPath(folder.path_);
    if (!IsSeparator(pattern.back())) pattern.push_back(L'\\');
    pattern.push_back(L'*');
    auto* st = new FindState{{}, folder.path_};
    HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &st->Data, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty drive root has not even "." and "..": readable, with no entries.
        ok_ = GetLastError() == ERROR_FILE_NOT_FOUND;
        delete st;
        return;
    }
    handle_ = h;
    data_ = st;
    ok_ = true;
}

Folder::Reader::~Reader() {
    if (handle_) FindClose(static_cast<HANDLE>(handle_));
    delete static_cast<FindState*>(data_);
}

bool Folder::Reader::Next(DirEntry& out) {
    if (!handle_) return false;
    auto* st = static_cast<FindState*>(data_);
    const WIN32_FIND_DATAW& fd = st->Data;
    if (!first_ && !FindNextFileW(static_cast<HANDLE>(handle_), &st->Data)) {
        FindClose(static_cast<HANDLE>(handle_));
        handle_ = nullptr;
        return false;
    }
    first_ = false;
    out.Name.assign(fd.cFileName);
    out.HasInfo = false;
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        out.Hint = FileKind::File;
        // The listing carries a file's size and last-write time, as the stat of its
        // name would give them; a link gives its own, so its target is still asked.
        // (NTFS may show a file being written with its old size here for a moment; the
        // copy checks the source afresh either way.)
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            out.HasInfo = true;
            out.Info =
                InfoOf(fd.dwFileAttributes, fd.ftLastWriteTime, fd.nFileSizeHigh, fd.nFileSizeLow);
        }
    } else if ((fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
               StatApi(ApiPath(ChildPath(st->Folder, out.Name))).Kind == FileKind::Folder) {
        // A link or junction to a folder: left to the caller's stat, which is how the
        // walk knows it may lead back into the path it is on.
        out.Hint = FileKind::None;
    } else {
        // Whatever else it is, an entry with the folder attribute is walked as a folder,
        // a link whose folder is gone included.
        out.Hint = FileKind::Folder;
    }
    return true;
}

namespace {

bool IsDriveRoot(const NString& p) {
    return p.size() == 2 && p[1] == L':';
}

DWORD Attributes(const NString& p) {
    return GetFileAttributesW(ApiPath(p).c_str());
}

}  // namespace

FileResult MakeFolders(const NString& folder, NewFolderAccess) {
    if (folder.empty()) return FailureOf(folder, ERROR_PATH_NOT_FOUND);
    std::vector<std::size_t> missing;
    std::size_t end = folder.size();
    while (end > 1 && (folder[end - 1] == L'\\' || folder[end - 1] == L'/')) --end;
    for (;;) {
        const NString part = folder.substr(0, end);
        if (IsDriveRoot(part)) break;
        const DWORD attrs = Attributes(part);
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return FailureOf(part, ERROR_DIRECTORY);
            break;
        }
        const DWORD err = GetLastError();
        // Not a folder somewhere above: go on up to name the thing in the way.
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_DIRECTORY)
            return FailureOf(part, err);
        missing.push_back(end);
        auto sep = folder.find_last_of(L"\\/", end - 1);
        if (sep == NString::npos || sep == 0) break;
        end = sep;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const NString part = folder.substr(0, *it);
        if (CreateDirectoryW(ApiPath(part).c_str(), nullptr)) continue;
        const DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) {
            const DWORD attrs = Attributes(part);
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
        }
        return FailureOf(part, err);
    }
    return {};
}

NString FallbackFolder() {
    wchar_t buf[MAX_PATH + 1];
    const UINT n = GetWindowsDirectoryW(buf, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH || !std::iswalpha(buf[0])) return L"C:";
    return NString{buf[0], L':'};
}

void RaiseOpenFileLimit() {}

// Folders are held by path here, not by handle: the walk's depth costs no handles.
std::size_t OpenFileLimit() {
    return 0;
}

}  // namespace kes
