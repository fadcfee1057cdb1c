// The run's file operations on Windows: CopyFileExW into a temporary file in the
// destination folder, flushed, then moved over the destination with MoveFileExW.
#include <windows.h>

#include <set>

#include "SafeCopy.h"

namespace kes {

namespace {

std::string ReasonOf(DWORD err) {
    wchar_t* buf = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, err, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::wstring text = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(err);
    if (buf) LocalFree(buf);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return ToUtf8(text);
}

FileFailure Fail(const NString& path, DWORD err) {
    return {path, ReasonOf(err)};
}

// Paths longer than the classic limit need the extended form; ours are absolute and
// joined with '\', which that form requires.
NString Long(const NString& p) {
    if (p.size() < MAX_PATH - 12 || p.rfind(L"\\\\?\\", 0) == 0) return p;
    if (p.size() > 2 && p[1] == L':' && p[2] == L'\\') return L"\\\\?\\" + p;
    if (p.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + p.substr(2);
    return p;
}

DWORD Attributes(const NString& p) {
    return GetFileAttributesW(Long(p).c_str());
}

bool IsDriveRoot(const NString& p) {
    return p.size() == 2 && p[1] == L':';
}

class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (Ok()) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Ok() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return h_; }

  private:
    HANDLE h_;
};

// Removes a file whatever its read-only attribute; false when it is in use or protected.
bool RemoveFile(const NString& path) {
    const NString p = Long(path);
    if (DeleteFileW(p.c_str())) return true;
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_READONLY)) return false;
    // Opened without sharing, so a file another run still holds is left alone.
    Handle h(CreateFileW(p.c_str(), DELETE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.Ok()) return false;
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attrs & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(h.Get(), FileBasicInfo, &basic, sizeof basic)) return false;
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    return SetFileInformationByHandle(h.Get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

// Leftovers of a killed run; a copy still running holds its file open, so it stays.
void RemoveLeftovers(const NString& folder) {
    const NString pattern = folder + L"\\" + NString(kTempPrefix) + L"*" + NString(kTempSuffix);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(Long(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsCopyTempName(fd.cFileName))
            RemoveFile(folder + L"\\" + fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

// Writes the file's data through to the disk before it takes the destination's name.
DWORD FlushFile(const NString& path) {
    const NString p = Long(path);
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return GetLastError();
    const bool readOnly = attrs & FILE_ATTRIBUTE_READONLY;
    if (readOnly && !SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY))
        return GetLastError();
    DWORD err = 0;
    {
        Handle h(CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h.Ok())
            err = GetLastError();
        else if (!FlushFileBuffers(h.Get()))
            err = GetLastError();
    }
    if (readOnly && !SetFileAttributesW(p.c_str(), attrs) && !err) err = GetLastError();
    return err;
}

}  // namespace

FileResult MakeFolders(const NString& folder) {
    if (folder.empty()) return Fail(folder, ERROR_PATH_NOT_FOUND);
    std::vector<std::size_t> missing;
    std::size_t end = folder.size();
    while (end > 1 && (folder[end - 1] == L'\\' || folder[end - 1] == L'/')) --end;
    for (;;) {
        const NString part = folder.substr(0, end);
        if (IsDriveRoot(part)) break;
        const DWORD attrs = Attributes(part);
        if (attrs != INVALID_FILE_ATTRIBUTES) {
            if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return Fail(part, ERROR_DIRECTORY);
            break;
        }
        const DWORD err = GetLastError();
        // Not a folder somewhere above: go on up to name the thing in the way.
        if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_DIRECTORY)
            return Fail(part, err);
        missing.push_back(end);
        auto sep = folder.find_last_of(L"\\/", end - 1);
        if (sep == NString::npos || sep == 0) break;
        end = sep;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const NString part = folder.substr(0, *it);
        if (CreateDirectoryW(Long(part).c_str(), nullptr)) continue;
        const DWORD err = GetLastError();
        if (err == ERROR_ALREADY_EXISTS) {
            const DWORD attrs = Attributes(part);
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) continue;
        }
        return Fail(part, err);
    }
    return std::nullopt;
}

FileResult DeleteListedFile(const NString& path) {
    // DeleteFileW never removes a folder; on a link it removes the link.
    if (!DeleteFileW(Long(path).c_str())) return Fail(path, GetLastError());
    return std::nullopt;
}

struct TSafeCopy::State {
    std::set<NString> cleaned;  // folders whose leftovers are gone
};

TSafeCopy::TSafeCopy() : s_(std::make_unique<State>()) {}
TSafeCopy::~TSafeCopy() = default;

FileResult TSafeCopy::CopyOnce(const NString& src, const NString& dst, bool& vanished) {
    const auto pos = dst.find_last_of(L"\\/");
    if (pos == dst.size() - 1) return Fail(dst, ERROR_INVALID_NAME);
    const NString folder = pos == NString::npos ? NString(L".") : dst.substr(0, pos);

    const DWORD srcAttrs = Attributes(src);
    if (srcAttrs == INVALID_FILE_ATTRIBUTES) return Fail(src, GetLastError());
    if (srcAttrs & FILE_ATTRIBUTE_DIRECTORY) return Fail(src, ERROR_ACCESS_DENIED);

    const DWORD folderAttrs = Attributes(IsDriveRoot(folder) ? folder + L"\\" : folder);
    if (folderAttrs == INVALID_FILE_ATTRIBUTES) return Fail(dst, GetLastError());
    if (s_->cleaned.insert(folder).second) RemoveLeftovers(folder);

    // A folder is not replaced, nor a read-only file: a plain overwrite refuses both.
    const DWORD dstAttrs = Attributes(dst);
    if (dstAttrs != INVALID_FILE_ATTRIBUTES && !(dstAttrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (dstAttrs & FILE_ATTRIBUTE_DIRECTORY) return Fail(dst, ERROR_ACCESS_DENIED);
        if (dstAttrs & FILE_ATTRIBUTE_READONLY) return Fail(dst, ERROR_ACCESS_DENIED);
    }

    NString tmp;
    for (int tries = 0;; ++tries) {
        if (tries == 100) return Fail(dst, ERROR_FILE_EXISTS);
        tmp = folder + L"\\" + NewCopyTempName();
        // Copies data, attributes and the last-write time; fails rather than overwrite.
        if (CopyFileExW(Long(src).c_str(), Long(tmp).c_str(), nullptr, nullptr, nullptr,
                        COPY_FILE_FAIL_IF_EXISTS))
            break;
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) continue;
        RemoveFile(tmp);
        return Fail(dst, err);
    }
    auto gone = [&](DWORD err) {
        return err == ERROR_FILE_NOT_FOUND && Attributes(tmp) == INVALID_FILE_ATTRIBUTES;
    };
    if (const DWORD err = FlushFile(tmp)) {
        vanished = gone(err);
        RemoveFile(tmp);
        return Fail(dst, err);
    }
    // A link at the destination name is replaced itself, its target left alone.
    if (!MoveFileExW(Long(tmp).c_str(), Long(dst).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        vanished = gone(err);
        RemoveFile(tmp);
        return Fail(dst, err);
    }
    return std::nullopt;
}

std::vector<FileFailure> TSafeCopy::Flush() {
    // Each copy was flushed before its move: no volume-wide flush without privileges here.
    return {};
}

}  // namespace kes
