// The run's file operations on Windows: CopyFileExW into a temporary file in the
// destination folder, flushed, then moved over the destination with MoveFileExW.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "FileSystem.h"
#include "SafeCopy.h"

#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace kes {

namespace {

DWORD Attributes(const NString& p) {
    return GetFileAttributesW(ApiPath(p).c_str());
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

// The folders below a destination root down to one a copy goes into, each opened
// without following a reparse point and held without delete sharing: while they are
// held none of them can be renamed, removed or replaced by a link or junction, so the
// paths the copy then uses lead where the check saw them lead.
class HeldFolders {
  public:
    // Holds one more level; gives 0 or why it is not a plain folder that can be entered.
    DWORD Hold(const NString& path) {
        auto h = std::make_unique<Handle>(
            CreateFileW(ApiPath(path).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!h->Ok()) return GetLastError();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(h->Get(), &info)) return GetLastError();
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_STOPPED_ON_SYMLINK;
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
        levels_.push_back(std::move(h));
        return 0;
    }
    // Holds every level of rel below root.
    DWORD HoldBelow(const NString& root, NStringView rel) {
        NString path = root;
        for (std::size_t pos = 0; pos < rel.size();) {
            std::size_t end = rel.find_first_of(L"\\/", pos);
            if (end == NStringView::npos) end = rel.size();
            path = ChildPath(path, rel.substr(pos, end - pos));
            pos = end + 1;
            if (const DWORD err = Hold(path)) return err;
        }
        return 0;
    }

  private:
    std::vector<std::unique_ptr<Handle>> levels_;
};

// Removes a file whatever its read-only attribute; false when it is in use or protected.
bool RemoveFile(const NString& path) {
    const NString p = ApiPath(path);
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

// Leftovers of a killed run in one folder; a copy still running holds its file open, so
// it stays. Gives how many went, and the subfolders (links and junctions left out) when
// asked for them.
std::size_t CleanFolder(const NString& folder, std::vector<NString>* subfolders) {
    const NString pattern = folder + L"\\*";
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(ApiPath(pattern).c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::size_t removed = 0;
    do {
        const NStringView name(fd.cFileName);
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (subfolders && name != L"." && name != L".." &&
                !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                subfolders->push_back(folder + L"\\" + fd.cFileName);
        } else if (IsCopyTempName(name)) {
            removed += RemoveFile(folder + L"\\" + fd.cFileName);
        }
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return removed;
}

// Writes the file's data through to the disk before it takes the destination's name.
DWORD FlushFile(const NString& path) {
    const NString p = ApiPath(path);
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

FileResult DeleteListedFile(const NString& path) {
    // DeleteFileW never removes a folder; on a link it removes the link.
    if (!DeleteFileW(ApiPath(path).c_str())) return FailureOf(path, GetLastError());
    return {};
}

FileResult DeleteListedFile(const NString& root, NStringView rel) {
    // The \\?\ form of ApiPath reaches any depth.
    return DeleteListedFile(ChildPath(root, rel));
}

std::size_t RemoveCopyLeftovers(const NString& root, const KeepGoing& keepGoing) {
    if (root.empty()) return 0;
    std::vector<NString> todo;
    std::size_t removed = CleanFolder(root, &todo);
    while (!todo.empty()) {
        if (keepGoing && !keepGoing()) break;
        const NString folder = std::move(todo.back());
        todo.pop_back();
        removed += CleanFolder(folder, &todo);
    }
    return removed;
}

FileResult MakeFoldersBelow(const NString& root, NStringView rel, const NString&,
                            std::vector<NString>* made) {
    // Folders take their parent's security here: there is no mode of the source to carry.
    std::vector<NString> mine;  // the deepest last
    auto finish = [&](FileResult f) {
        if (made) made->assign(mine.rbegin(), mine.rend());
        return f;
    };
    const DWORD rootAttrs = Attributes(root);
    if (rootAttrs == INVALID_FILE_ATTRIBUTES) {
        if (FileResult f = MakeFolders(root); !f) return finish(f);
        mine.emplace_back();
    } else if (!(rootAttrs & FILE_ATTRIBUTE_DIRECTORY)) {
        return finish(FailureOf(root, ERROR_DIRECTORY));
    }
    HeldFolders held;
    NString sofar, path = root;
    for (std::size_t pos = 0; pos < rel.size();) {
        std::size_t end = rel.find_first_of(L"\\/", pos);
        if (end == NStringView::npos) end = rel.size();
        const NStringView name = rel.substr(pos, end - pos);
        pos = end + 1;
        if (!sofar.empty()) sofar += L'\\';
        sofar += name;
        path = ChildPath(path, name);
        if (name.empty() || name == L"." || name == L"..")
            return finish(FailureOf(path, ERROR_INVALID_NAME));
        if (CreateDirectoryW(ApiPath(path).c_str(), nullptr)) {
            mine.push_back(sofar);
        } else if (const DWORD err = GetLastError(); err != ERROR_ALREADY_EXISTS) {
            return finish(FailureOf(path, err));
        }
        if (const DWORD err = held.Hold(path)) return finish(FailureOf(path, err));
    }
    return finish({});
}

bool RemoveEmptyFolderBelow(const NString& root, NStringView rel) {
    if (rel.empty()) return RemoveDirectoryW(ApiPath(root).c_str()) != 0;
    const std::size_t cut = rel.find_last_of(L"\\/");
    HeldFolders held;
    if (cut != NStringView::npos && held.HoldBelow(root, rel.substr(0, cut)) != 0) return false;
    const NString path = JoinPath(root, rel);
    // Opened as itself: a junction put in its place is not the folder made for the run.
    Handle h(CreateFileW(ApiPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!h.Ok() || !GetFileInformationByHandle(h.Get(), &info)) return false;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Refused while the folder holds anything.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    return SetFileInformationByHandle(h.Get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

namespace {

constexpr const char* kSourceChanged = "The source file changed while it was copied";

// Asks keepGoing each time another slice of the file has been copied.
struct Progress {
    const KeepGoing* keepGoing = nullptr;
    LONGLONG nextAsk = static_cast<LONGLONG>(kCopySlice);
    bool stopped = false;
};

DWORD CALLBACK OnProgress(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER,
                          DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
    auto* p = static_cast<Progress*>(data);
    if (done.QuadPart < p->nextAsk || done.QuadPart >= total.QuadPart) return PROGRESS_CONTINUE;
    p->nextAsk = done.QuadPart + static_cast<LONGLONG>(kCopySlice);
    if (p->keepGoing && *p->keepGoing && !(*p->keepGoing)()) {
        p->stopped = true;
        return PROGRESS_CANCEL;
    }
    return PROGRESS_CONTINUE;
}

bool SameContent(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime;
}

// A sparse source: the copy is made sparse and only the source's allocated ranges are
// copied, so its holes stay holes. Data, size, last-write time and attributes, as
// CopyFileExW gives them for other files.
DWORD CopySparse(const NString& src, const BY_HANDLE_FILE_INFORMATION& info, const NString& tmp,
                 const KeepGoing& keepGoing, bool& stopped) {
    Handle in(CreateFileW(ApiPath(src).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.Ok()) return GetLastError();
    DWORD err = 0;
    {
        Handle out(CreateFileW(ApiPath(tmp).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out.Ok()) return GetLastError();
        DWORD bytes = 0;
        LARGE_INTEGER size;
        size.QuadPart = (static_cast<LONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (!DeviceIoControl(out.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes,
                             nullptr) ||
            !SetFilePointerEx(out.Get(), size, nullptr, FILE_BEGIN) || !SetEndOfFile(out.Get()))
            return GetLastError();
        std::vector<char> buf(1 << 20);
        LONGLONG sinceAsked = 0;
        FILE_ALLOCATED_RANGE_BUFFER query{};
        query.Length = size;
        FILE_ALLOCATED_RANGE_BUFFER ranges[64];
        for (bool more = size.QuadPart > 0; more && !err;) {
            more = false;
            if (!DeviceIoControl(in.Get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query,
                                 ranges, sizeof ranges, &bytes, nullptr)) {
                if (GetLastError() != ERROR_MORE_DATA) return GetLastError();
                more = true;
            }
            const DWORD n = bytes / sizeof ranges[0];
            for (DWORD i = 0; i < n && !err; ++i) {
                LONGLONG at = ranges[i].FileOffset.QuadPart;
                const LONGLONG end = at + ranges[i].Length.QuadPart;
                while (at < end) {
                    if (sinceAsked >= static_cast<LONGLONG>(kCopySlice)) {
                        if (keepGoing && !keepGoing()) {
                            stopped = true;
                            return ERROR_REQUEST_ABORTED;
                        }
                        sinceAsked = 0;
                    }
                    const DWORD want = static_cast<DWORD>(
                        std::min<LONGLONG>(end - at, static_cast<LONGLONG>(buf.size())));
                    OVERLAPPED rd{};
                    rd.Offset = static_cast<DWORD>(at);
                    rd.OffsetHigh = static_cast<DWORD>(at >> 32);
                    DWORD got = 0;
                    if (!ReadFile(in.Get(), buf.data(), want, &got, &rd)) return GetLastError();
                    if (got == 0) break;  // shorter than it was: the check after the copy tells
                    OVERLAPPED wr = rd;
                    DWORD put = 0;
                    if (!WriteFile(out.Get(), buf.data(), got, &put, &wr) || put != got)
                        return GetLastError();
                    at += got;
                    sinceAsked += got;
                }
            }
            if (more && n > 0) {
                const FILE_ALLOCATED_RANGE_BUFFER& last = ranges[n - 1];
                query.FileOffset.QuadPart = last.FileOffset.QuadPart + last.Length.QuadPart;
                query.Length.QuadPart = size.QuadPart - query.FileOffset.QuadPart;
            }
        }
        if (!SetFileTime(out.Get(), &info.ftCreationTime, &info.ftLastAccessTime,
                         &info.ftLastWriteTime))
            return GetLastError();
    }
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (!SetFileAttributesW(ApiPath(tmp).c_str(),
                            (info.dwFileAttributes & kKept) | FILE_ATTRIBUTE_SPARSE_FILE) &&
        !SetFileAttributesW(ApiPath(tmp).c_str(), info.dwFileAttributes & kKept))
        return GetLastError();
    return 0;
}

}  // namespace

// A stage here puts its copy in place itself: nothing is handed on between the two.
struct StagedCopy::Data {};
struct StageScratch::Data {};

StagedCopy::StagedCopy() = default;
StagedCopy::~StagedCopy() = default;
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&&) noexcept = default;
bool StagedCopy::Empty() const {
    return true;
}

StageScratch::StageScratch() : d_(std::make_unique<Data>()) {}
StageScratch::~StageScratch() = default;
StageScratch::StageScratch(StageScratch&&) noexcept = default;
StageScratch& StageScratch::operator=(StageScratch&&) noexcept = default;

struct SafeCopy::State {
    NString root;  // the destination root; empty: each copy's own folder
    std::mutex cleanedLock;
    std::set<NString> cleaned;  // folders whose leftovers are gone
    BatchLimits limits;

    // True for the first copy into the folder: that one removes its leftovers.
    bool FirstInto(const NString& folder) {
        std::lock_guard lock(cleanedLock);
        return cleaned.insert(folder).second;
    }
};

// Paths take the \\?\ form on their way to the system, so a source at any depth is
// reached by its full path and the source root is not needed.
SafeCopy::SafeCopy(NString destinationRoot, NString /*sourceRoot*/)
    : s_(std::make_unique<State>()) {
    s_->root = std::move(destinationRoot);
}
SafeCopy::~SafeCopy() = default;

void SafeCopy::SetBatchLimits(const BatchLimits& limits) {
    s_->limits = limits;
}

// Each copy is flushed and moved in place as soon as it is made: nothing waits for a batch.
std::size_t SafeCopy::Pending() const {
    return 0;
}
bool SafeCopy::BatchDue() const {
    return false;
}
std::vector<FileFailure> SafeCopy::Commit() {
    return {};
}
void SafeCopy::StartCommit() {}
bool SafeCopy::CommitDone(std::chrono::milliseconds) const {
    return true;
}
std::vector<FileFailure> SafeCopy::Collect() {
    return {};
}

namespace {

SafeCopy::StageResult StageOnce(SafeCopy::State& s, const NString& src, const NString& dst,
                                const KeepGoing& keepGoing, bool& vanished) {
    const auto pos = dst.find_last_of(L"\\/");
    if (pos == dst.size() - 1) return {FailureOf(dst, ERROR_INVALID_NAME)};
    const NString folder = pos == NString::npos ? NString(L".") : dst.substr(0, pos);

    const DWORD srcAttrs = Attributes(src);
    if (srcAttrs == INVALID_FILE_ATTRIBUTES) return {FailureOf(src, GetLastError())};
    if (srcAttrs & FILE_ATTRIBUTE_DIRECTORY) return {FailureOf(src, ERROR_ACCESS_DENIED)};

    // Below the root the folder is reached through no reparse point, and held so for the
    // copy and its move.
    HeldFolders held;
    NString rel;
    if (!s.root.empty() && PathBelowRoot(s.root, folder, rel) && !rel.empty())
        if (const DWORD err = held.HoldBelow(s.root, rel)) return {FailureOf(dst, err)};
    const DWORD folderAttrs = Attributes(folder);
    if (folderAttrs == INVALID_FILE_ATTRIBUTES) return {FailureOf(dst, GetLastError())};
    if (s.FirstInto(folder)) CleanFolder(folder, nullptr);

    // A folder is not replaced, nor a link or junction to one, nor a read-only file: a
    // plain overwrite refuses them all. A link to a file is replaced itself.
    const DWORD dstAttrs = Attributes(dst);
    if (dstAttrs != INVALID_FILE_ATTRIBUTES) {
        if (dstAttrs & FILE_ATTRIBUTE_DIRECTORY) return {FailureOf(dst, ERROR_ACCESS_DENIED)};
        if ((dstAttrs & FILE_ATTRIBUTE_READONLY) && !(dstAttrs & FILE_ATTRIBUTE_REPARSE_POINT))
            return {FailureOf(dst, ERROR_ACCESS_DENIED)};
    }

    // Held open, without keeping anyone from the file, to see afterwards whether it changed.
    Handle watch(CreateFileW(ApiPath(src).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr));
    BY_HANDLE_FILE_INFORMATION before{};
    if (!watch.Ok() || !GetFileInformationByHandle(watch.Get(), &before))
        return {FailureOf(src, GetLastError())};

    NString tmp;
    bool stopped = false;
    for (int tries = 0;; ++tries) {
        if (tries == 100) return {FailureOf(dst, ERROR_FILE_EXISTS)};
        tmp = folder + L"\\" + NewCopyTempName();
        DWORD err = 0;
        if (before.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) {
            err = CopySparse(src, before, tmp, keepGoing, stopped);
        } else {
            // Copies data, attributes and the last-write time; fails rather than overwrite.
            Progress progress{&keepGoing};
            if (!CopyFileExW(ApiPath(src).c_str(), ApiPath(tmp).c_str(), OnProgress, &progress,
                             nullptr, COPY_FILE_FAIL_IF_EXISTS))
                err = GetLastError();
            stopped = progress.stopped;
        }
        if (!err) break;
        if (!stopped && (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS)) continue;
        RemoveFile(tmp);
        if (stopped) return {{}, true};
        return {FailureOf(dst, err)};
    }
    BY_HANDLE_FILE_INFORMATION after{};
    if (!GetFileInformationByHandle(watch.Get(), &after)) {
        const DWORD err = GetLastError();
        RemoveFile(tmp);
        return {FailureOf(src, err)};
    }
    if (!SameContent(before, after)) {
        RemoveFile(tmp);
        return {FileFailure{src, kSourceChanged}};
    }
    auto gone = [&](DWORD err) {
        return err == ERROR_FILE_NOT_FOUND && Attributes(tmp) == INVALID_FILE_ATTRIBUTES;
    };
    if (const DWORD err = FlushFile(tmp)) {
        vanished = gone(err);
        RemoveFile(tmp);
        return {FailureOf(dst, err)};
    }
    // A link at the destination name is replaced itself, its target left alone.
    if (!MoveFileExW(ApiPath(tmp).c_str(), ApiPath(dst).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = GetLastError();
        vanished = gone(err);
        RemoveFile(tmp);
        return {FailureOf(dst, err)};
    }
    return {};
}

}  // namespace

SafeCopy::StageResult SafeCopy::Stage(const NString& src, const NString& dst,
                                      const KeepGoing& keepGoing) {
    // Another run's clean-up may take a finished temporary file in the instant between
    // its copy and its move; the copy then starts over with a new one.
    for (int attempt = 0;; ++attempt) {
        bool vanished = false;
        StageResult r = StageOnce(*s_, src, dst, keepGoing, vanished);
        if (!vanished || attempt == 3) return r;
    }
}

bool SafeCopy::StagesAhead() {
    return false;
}

SafeCopy::StageResult SafeCopy::StageApart(const NString& src, const NString& dst, StageScratch&,
                                           StagedCopy& copy, const KeepGoing& keepGoing,
                                           IDataGate*) {
    copy = StagedCopy();
    return Stage(src, dst, keepGoing);
}

void SafeCopy::Keep(StagedCopy) {}

std::vector<FileFailure> SafeCopy::Flush() {
    // Each copy was flushed before its move: no volume-wide flush without privileges here.
    return {};
}

}  // namespace kes
