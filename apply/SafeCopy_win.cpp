// The run's file operations on Windows: each copy is written into a temporary file in
// the destination folder through a handle held from its creation to its rename, then
// flushed and renamed over the destination through that same handle.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

#include "FileSystem.h"
#include "SafeCopy.h"
#include "SafeCopyParts.h"

#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681L
#endif

namespace kes {

namespace {

DWORD Attributes(const NString& p) {
    return GetFileAttributesW(ApiPath(p).c_str());
}

// A file's attributes, times and size, asked of its handle: two questions of the file
// alone, where GetFileInformationByHandle asks the volume for its serial number too
// (under Wine, more requests of the wineserver for each copy).
struct HandleInfo {
    FILE_BASIC_INFO Basic{};
    FILE_STANDARD_INFO Standard{};
};

DWORD InfoOf(HANDLE h, HandleInfo& info) {
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info.Basic, sizeof info.Basic) ||
        !GetFileInformationByHandleEx(h, FileStandardInfo, &info.Standard, sizeof info.Standard))
        return GetLastError();
    return 0;
}

// The attributes alone.
DWORD AttributesOf(HANDLE h, DWORD& attrs) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
        return GetLastError();
    attrs = basic.FileAttributes;
    return 0;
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
        DWORD attrs = 0;
        if (const DWORD err = AttributesOf(h->Get(), attrs)) return err;
        if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_STOPPED_ON_SYMLINK;
        if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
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
// it stays. Folders are passed over, and so is every reparse point: a link carrying our
// name form is not ours. Gives how many went.
std::size_t CleanFolder(const NString& folder) {
    const NString pattern = folder + L"\\*";
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(ApiPath(pattern).c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::size_t removed = 0;
    do {
        const NStringView name(fd.cFileName);
        if (!(fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            IsCopyTempName(name))
            removed += RemoveFile(folder + L"\\" + fd.cFileName);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return removed;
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
    DWORD attrs = 0;
    if (!h.Ok() || AttributesOf(h.Get(), attrs) != 0) return false;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // Refused while the folder holds anything.
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    return SetFileInformationByHandle(h.Get(), FileDispositionInfo, &dispose, sizeof dispose) != 0;
}

namespace {

constexpr const char* kSourceChanged = "The source file changed while it was copied";

bool SameContent(const HandleInfo& a, const HandleInfo& b) {
    return a.Standard.EndOfFile.QuadPart == b.Standard.EndOfFile.QuadPart &&
           a.Basic.LastWriteTime.QuadPart == b.Basic.LastWriteTime.QuadPart;
}

// The attributes a copy takes from its source.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

LONGLONG SizeOf(const HandleInfo& info) {
    return info.Standard.EndOfFile.QuadPart;
}

// The ranges of the source that hold data: all of it, or for a sparse file its allocated
// ranges, so that its holes stay holes.
DWORD DataRanges(HANDLE in, LONGLONG size, bool sparse,
                 std::vector<std::pair<LONGLONG, LONGLONG>>& out) {
    out.clear();
    if (!sparse) {
        if (size > 0) out.emplace_back(0, size);
        return 0;
    }
    FILE_ALLOCATED_RANGE_BUFFER query{};
    query.Length.QuadPart = size;
    FILE_ALLOCATED_RANGE_BUFFER ranges[64];
    for (bool more = size > 0; more;) {
        more = false;
        DWORD bytes = 0;
        if (!DeviceIoControl(in, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges,
                             sizeof ranges, &bytes, nullptr)) {
            if (GetLastError() != ERROR_MORE_DATA) return GetLastError();
            more = true;
        }
        const DWORD n = bytes / sizeof ranges[0];
        for (DWORD i = 0; i < n; ++i)
            out.emplace_back(ranges[i].FileOffset.QuadPart,
                             ranges[i].FileOffset.QuadPart + ranges[i].Length.QuadPart);
        if (!more || n == 0) break;
        query.FileOffset.QuadPart = out.back().second;
        query.Length.QuadPart = size - query.FileOffset.QuadPart;
    }
    return 0;
}

// Copies the source's data into out, asking keepGoing after each slice. A sparse source
// gives a sparse copy of its size with only its data ranges written.
DWORD CopyData(HANDLE in, HANDLE out, const HandleInfo& info, std::vector<char>& buf,
               const KeepGoing& keepGoing, bool& stopped) {
    const LONGLONG size = SizeOf(info);
    const bool sparse = info.Basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE;
    DWORD bytes = 0;
    if (sparse) {
        LARGE_INTEGER end;
        end.QuadPart = size;
        if (!DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &bytes, nullptr) ||
            !SetFilePointerEx(out, end, nullptr, FILE_BEGIN) || !SetEndOfFile(out))
            return GetLastError();
    }
    std::vector<std::pair<LONGLONG, LONGLONG>> ranges;
    if (const DWORD err = DataRanges(in, size, sparse, ranges)) return err;
    if (buf.empty()) buf.resize(std::size_t{1} << 20);
    LONGLONG sinceAsked = 0;
    for (const auto& [from, to] : ranges) {
        for (LONGLONG at = from; at < to;) {
            if (sinceAsked >= static_cast<LONGLONG>(kCopySlice)) {
                if (keepGoing && !keepGoing()) {
                    stopped = true;
                    return ERROR_REQUEST_ABORTED;
                }
                sinceAsked = 0;
            }
            const DWORD want =
                static_cast<DWORD>(std::min<LONGLONG>(to - at, static_cast<LONGLONG>(buf.size())));
            OVERLAPPED rd{};
            rd.Offset = static_cast<DWORD>(at);
            rd.OffsetHigh = static_cast<DWORD>(at >> 32);
            DWORD got = 0;
            if (!ReadFile(in, buf.data(), want, &got, &rd)) return GetLastError();
            if (got == 0) return 0;  // shorter than it was: the check after the copy tells
            OVERLAPPED wr = rd;
            DWORD put = 0;
            if (!WriteFile(out, buf.data(), got, &put, &wr) || put != got) return GetLastError();
            at += got;
            sinceAsked += got;
        }
    }
    return 0;
}

// The source's attributes and times on the copy, through its handle.
DWORD SetAttributes(HANDLE out, const HandleInfo& info) {
    FILE_BASIC_INFO basic{};
    basic.CreationTime = info.Basic.CreationTime;
    basic.LastAccessTime = info.Basic.LastAccessTime;
    basic.LastWriteTime = info.Basic.LastWriteTime;
    // The change time stays the copy's own (0: left as it is).
    const DWORD kept = info.Basic.FileAttributes & kKeptAttributes;
    basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
    if (info.Basic.FileAttributes & FILE_ATTRIBUTE_SPARSE_FILE)
        basic.FileAttributes = kept | FILE_ATTRIBUTE_SPARSE_FILE;
    if (SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic)) return 0;
    // The sparse flag is the file system's to keep: without it, the rest.
    basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
    if (SetFileInformationByHandle(out, FileBasicInfo, &basic, sizeof basic)) return 0;
    return GetLastError();
}

// The path a rename by handle takes: the system's own form of the full path (\??\C:\...,
// \??\UNC\server\share\...), which any length may have.
NString RenameTarget(const NString& path) {
    NString full = ApiPath(path);
    if (full.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + full.substr(4);
    const DWORD n = GetFullPathNameW(full.c_str(), 0, nullptr, nullptr);
    if (n == 0) return L"\\??\\" + full;
    NString buf(n, L'\0');
    const DWORD got = GetFullPathNameW(full.c_str(), n, buf.data(), nullptr);
    if (got == 0 || got >= n) return L"\\??\\" + full;
    buf.resize(got);
    if (buf.size() >= 2 && buf[0] == L'\\' && buf[1] == L'\\')
        return L"\\??\\UNC\\" + buf.substr(2);
    return L"\\??\\" + buf;
}

// Renames the file held by h to `to`; the handle says which file, so no other file can
// be taken for it.
DWORD RenameHeld(HANDLE h, const NString& to, bool replace) {
    const NString target = RenameTarget(to);
    const std::size_t bytes = target.size() * sizeof(wchar_t);
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFO) + bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = replace;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(bytes);
    std::copy(target.begin(), target.end(), info->FileName);
    if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size())))
        return GetLastError();
    return 0;
}

// Removes the file held by h when the handle closes; a read-only one loses the attribute
// first, as the removal would be refused.
void RemoveHeld(HANDLE h) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    (void)SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    FILE_DISPOSITION_INFO dispose{};
    dispose.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(h, FileDispositionInfo, &dispose, sizeof dispose);
}

// A copy made and checked, waiting under its temporary name for its batch's flush. Its
// handle is held without delete sharing from the file's creation to its rename, so
// another run's clean-up, which removes only what it can delete, leaves it alone.
struct Staged {
    std::unique_ptr<Handle> Out;
    std::shared_ptr<HeldFolders> Held;  // the folders down to it, held to the rename
    NString Tmp, Dst;
    Placing How = Placing::Replace;
    std::uint64_t Key = 0;  // the RenameKey of its folder and name
    std::uint64_t Tag = 0;

    void Drop() {
        if (Out && Out->Ok()) RemoveHeld(Out->Get());
        Out.reset();
    }
};

using Look = std::pair<std::uint64_t, std::uint64_t>;

// How a file looks: its size and last-write time; of the file at path, or of the one held.
bool LookOf(const NString& path, Look& look) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(ApiPath(path).c_str(), GetFileExInfoStandard, &d) ||
        (d.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return false;
    look = {
        (std::uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow,
        (std::uint64_t{d.ftLastWriteTime.dwHighDateTime} << 32) | d.ftLastWriteTime.dwLowDateTime};
    return true;
}
bool LookOf(HANDLE h, Look& look) {
    HandleInfo info;
    if (InfoOf(h, info) != 0) return false;
    look = {static_cast<std::uint64_t>(info.Standard.EndOfFile.QuadPart),
            static_cast<std::uint64_t>(info.Basic.LastWriteTime.QuadPart)};
    return true;
}

// The copies a run put in place, by how they look: a name listed as new that finds one
// of them at its place folds onto an earlier name in the destination.
struct PlacedCopies {
    std::mutex Lock;
    std::set<Look> Looks;

    // The copy just renamed, through its handle: its new name is not looked up again.
    void Add(HANDLE placed) {
        Look look;
        if (!LookOf(placed, look)) return;
        std::lock_guard lock(Lock);
        Looks.insert(look);
    }
    bool Holds(const NString& dst) {
        Look look;
        if (!LookOf(dst, look)) return false;
        std::lock_guard lock(Lock);
        return Looks.contains(look);
    }
};

// Renames one copy in place. A copy listed as new replaces nothing: a name taken by a
// copy of this run is a name that folds with this one; anything else there came since
// the search, and what nobody compared is not overwritten.
FileResult Place(Staged& p, PlacedCopies& placed) {
    const DWORD err = RenameHeld(p.Out->Get(), p.Dst, p.How == Placing::Replace);
    if (!err) {
        placed.Add(p.Out->Get());
        p.Out.reset();
        return {};
    }
    p.Drop();
    if (p.How == Placing::NewOnly && (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS))
        return FileFailure{p.Dst, placed.Holds(p.Dst) ? kFoldedNameReason : kNameTakenReason};
    return FailureOf(p.Dst, err);
}

// Puts one batch in place, several copies at a time. Windows has no flush of a whole
// volume without privileges, so each file is flushed on its own, just before its own
// rename: the flushes of one shard wait for the disk while the other shards go on.
// Copies whose names may fold together are one shard's and renamed in the order staged.
// A copy that fails, at its flush or its rename, is removed through its handle. Touches
// nothing but the batch and the record of placed copies, so it may run on a thread of its
// own. The failures come in batch order.
std::vector<PlacingFailure> PutInPlace(std::vector<Staged>& batch, PlacedCopies& placed) {
    const std::vector<FileResult> put = PlaceInShards(
        batch, [](const Staged& p) { return p.Key; },
        [&placed](Staged& p, std::size_t) {
            FileResult f;
            if (FlushFileBuffers(p.Out->Get())) {
                f = Place(p, placed);
            } else {
                f = FailureOf(p.Dst, GetLastError());
                p.Drop();
            }
            p.Held.reset();  // its folders are free to go once nothing staged needs them
            return f;
        });
    std::vector<PlacingFailure> failures;
    for (std::size_t i = 0; i < batch.size(); ++i)
        if (!put[i]) failures.push_back({batch[i].Tag, put[i].Failure()});
    batch.clear();
    return failures;
}

// The folder chains held by the copies staged into each folder: the stages into one
// folder, on whatever thread, share one chain rather than each opening it anew, and the
// chain is let go when no staged copy (nor a stage's scratch) holds it any more. A chain
// being opened is waited for by the other stages into its folder.
class HeldChains {
  public:
    // The chain down to folder, taken from the stages holding it or held now; gives 0
    // or why it could not be held.
    DWORD Take(const NString& root, const NString& folder, std::shared_ptr<HeldFolders>& held) {
        std::unique_lock lock(mu_);
        for (;;) {
            Entry& e = byFolder_[folder];
            if ((held = e.Held.lock())) return 0;
            if (!e.Opening) {
                e.Opening = true;
                break;
            }
            opened_.wait(lock);
        }
        lock.unlock();
        auto chain = std::make_shared<HeldFolders>();
        const DWORD err = Hold(root, folder, *chain);
        lock.lock();
        Entry& e = byFolder_[folder];
        e.Opening = false;
        if (!err) e.Held = held = std::move(chain);
        opened_.notify_all();
        if (byFolder_.size() >= sweepAt_) Sweep();
        return err;
    }

  private:
    struct Entry {
        std::weak_ptr<HeldFolders> Held;
        bool Opening = false;
    };

    // Held down from the root through no reparse point; a folder that is the root, or not
    // below it, has no level to hold but must be there.
    static DWORD Hold(const NString& root, const NString& folder, HeldFolders& chain) {
        NString rel;
        if (!root.empty() && PathBelowRoot(root, folder, rel) && !rel.empty())
            return chain.HoldBelow(root, rel);
        if (Attributes(folder) == INVALID_FILE_ATTRIBUTES) return GetLastError();
        return 0;
    }
    // Forgets the folders whose chains went, so a long run keeps no entry per folder.
    void Sweep() {
        std::erase_if(byFolder_, [](const auto& kv) {
            return !kv.second.Opening && kv.second.Held.expired();
        });
        sweepAt_ = std::max<std::size_t>(64, 2 * byFolder_.size());
    }

    std::mutex mu_;
    std::condition_variable opened_;
    std::map<NString, Entry> byFolder_;
    std::size_t sweepAt_ = 64;
};

}  // namespace

struct StagedCopy::Data {
    Staged Copy;
    std::uint64_t Bytes = 0;
};

struct StageScratch::Data {
    std::vector<char> Buf;
    // The folders of this scratch's last copy, held to be taken again.
    std::shared_ptr<HeldFolders> Held;
    NString Folder;
};

StagedCopy::StagedCopy() = default;
StagedCopy::~StagedCopy() {
    if (d_) d_->Copy.Drop();
}
StagedCopy::StagedCopy(StagedCopy&&) noexcept = default;
StagedCopy& StagedCopy::operator=(StagedCopy&& o) noexcept {
    if (this != &o) {
        StagedCopy dropped(std::move(*this));
        d_ = std::move(o.d_);
    }
    return *this;
}
bool StagedCopy::Empty() const {
    return !d_ || !d_->Copy.Out || !d_->Copy.Out->Ok();
}

StageScratch::StageScratch() : d_(std::make_unique<Data>()) {}
StageScratch::~StageScratch() = default;
StageScratch::StageScratch(StageScratch&&) noexcept = default;
StageScratch& StageScratch::operator=(StageScratch&&) noexcept = default;
void StageScratch::LetGo() {
    d_->Held.reset();
    d_->Folder.clear();
}

struct SafeCopy::State {
    NString Root;          // the destination root; empty: each copy's own folder
    StageScratch Scratch;  // of the stages made by Stage
    // Folders whose leftovers are gone; stages on several threads look it up.
    std::mutex CleanedLock;
    std::set<NString> Cleaned;
    HeldChains Chains;  // of the stages, by folder
    PlacedCopies Placed;
    // Gone before the record of placed copies, which a batch in flight uses.
    CopyBatches<Staged> Batches{
        [placed = &Placed](std::vector<Staged>& b) { return PutInPlace(b, *placed); }};
    // True for the first copy into the folder: that one removes its leftovers.
    bool FirstInto(const NString& folder) {
        std::lock_guard lock(CleanedLock);
        return Cleaned.insert(folder).second;
    }
};

BatchQueue& BatchesOf(SafeCopy::State& s) {
    return s.Batches;
}
StageScratch& ScratchOf(SafeCopy::State& s) {
    return s.Scratch;
}

// Paths take the \\?\ form on their way to the system, so a source at any depth is
// reached by its full path and the source root is not needed.
SafeCopy::SafeCopy(NString destinationRoot, NString /*sourceRoot*/)
    : s_(std::make_unique<State>()) {
    s_->Root = std::move(destinationRoot);
}
SafeCopy::~SafeCopy() {
    for (Staged& p : s_->Batches.Abandon()) p.Drop();
}

namespace {

// The folder of a copy, held down from the root through no reparse point; the scratch's
// last one is taken again, as most copies go into the folder of the one before, else the
// one other stages into the folder hold.
DWORD HoldFolder(SafeCopy::State& s, const NString& folder, StageScratch::Data& last,
                 std::shared_ptr<HeldFolders>& held) {
    if (last.Held && last.Folder == folder) {
        held = last.Held;
        return 0;
    }
    last.Held.reset();
    if (const DWORD err = s.Chains.Take(s.Root, folder, held)) return err;
    last.Held = held;
    last.Folder = folder;
    return 0;
}

// A new temporary file beside the destination, open for the copy, its attributes, its
// flush and its rename, shared with no one who would delete it.
DWORD CreateTemp(const NString& folder, NString& tmp, std::unique_ptr<Handle>& out) {
    for (int tries = 0; tries < 100; ++tries) {
        tmp = folder + L"\\" + NewCopyTempName();
        out = std::make_unique<Handle>(CreateFileW(
            ApiPath(tmp).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
            CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (out->Ok()) return 0;
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return err;
    }
    return ERROR_FILE_EXISTS;
}

// The copy of one file to its temporary name, independent of every other copy and of
// the batch, so that several may run at once. Every name looked up costs (under Wine a
// name that is not there is searched for through its whole folder), so the source is
// not looked at before it is opened, nor the destination name of a copy listed as new.
SafeCopy::StageResult StageOne(SafeCopy::State& s, StageScratch::Data& scratch, const NString& src,
                               const NString& dst, const KeepGoing& keepGoing, IDataGate* gate,
                               Placing placing, StagedCopy::Data& done, DWORD& err) {
    const auto pos = dst.find_last_of(L"\\/");
    if (pos == dst.size() - 1) return {FailureOf(dst, ERROR_INVALID_NAME)};
    const NString folder = pos == NString::npos ? NString(L".") : dst.substr(0, pos);
    const NStringView name = NStringView(dst).substr(pos == NString::npos ? 0 : pos + 1);

    // Read without keeping anyone from the file; what changed meanwhile shows afterwards.
    // A folder cannot be opened so (that takes backup semantics): it is refused here.
    Handle in(CreateFileW(ApiPath(src).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!in.Ok()) return {FailureOf(src, err = GetLastError())};
    HandleInfo before;
    if (const DWORD e = InfoOf(in.Get(), before)) return {FailureOf(src, e)};
    if (before.Standard.Directory) return {FailureOf(src, ERROR_ACCESS_DENIED)};

    std::shared_ptr<HeldFolders> held;
    if ((err = HoldFolder(s, folder, scratch, held)) != 0) return {FailureOf(dst, err)};
    if (s.FirstInto(folder)) CleanFolder(folder);

    // A folder is not replaced, nor a link or junction to one, nor a read-only file: a
    // plain overwrite refuses them all. A link to a file is replaced itself. A copy listed
    // as new replaces nothing: whatever stands at its name makes its rename fail.
    if (placing == Placing::Replace) {
        const DWORD dstAttrs = Attributes(dst);
        if (dstAttrs != INVALID_FILE_ATTRIBUTES) {
            if (dstAttrs & FILE_ATTRIBUTE_DIRECTORY) return {FailureOf(dst, ERROR_ACCESS_DENIED)};
            if ((dstAttrs & FILE_ATTRIBUTE_READONLY) && !(dstAttrs & FILE_ATTRIBUTE_REPARSE_POINT))
                return {FailureOf(dst, ERROR_ACCESS_DENIED)};
        }
    }

    Staged& p = done.Copy;
    if ((err = CreateTemp(folder, p.Tmp, p.Out)) != 0) return {FailureOf(dst, err)};
    bool stopped = false;
    DWORD e = 0;
    {
        const GatePass pass(gate, static_cast<std::uint64_t>(SizeOf(before)));
        // What keepGoing or the copy throws leaves no temporary file behind.
        try {
            e = CopyData(in.Get(), p.Out->Get(), before, scratch.Buf, keepGoing, stopped);
        } catch (...) {
            p.Drop();
            throw;
        }
    }
    auto abandon = [&](FileResult f, bool stop) -> SafeCopy::StageResult {
        p.Drop();
        return {std::move(f), stop};
    };
    if (stopped) return abandon({}, true);
    if (e) return abandon(FailureOf(dst, err = e), false);
    HandleInfo after;
    if (const DWORD a = InfoOf(in.Get(), after)) return abandon(FailureOf(src, a), false);
    if (!SameContent(before, after)) return abandon(FileFailure{src, kSourceChanged}, false);
    if (const DWORD a = SetAttributes(p.Out->Get(), before))
        return abandon(FailureOf(dst, a), false);
    p.Held = std::move(held);
    p.Dst = dst;
    p.How = placing;
    p.Key = RenameKey(FoldedNameHash(folder), name);
    done.Bytes = static_cast<std::uint64_t>(SizeOf(before));
    return {};
}

bool OutOfHandles(DWORD err) {
    return err == ERROR_TOO_MANY_OPEN_FILES || err == ERROR_NO_SYSTEM_RESOURCES;
}

bool OutOfSpace(DWORD err) {
    return err == ERROR_DISK_FULL || err == ERROR_HANDLE_DISK_FULL;
}

}  // namespace

bool SafeCopy::StagesAhead() {
    return true;
}

SafeCopy::StageResult SafeCopy::StageApart(const NString& src, const NString& dst,
                                           StageScratch& scratch, StagedCopy& copy,
                                           const KeepGoing& keepGoing, IDataGate* gate,
                                           Placing placing) {
    copy = StagedCopy();
    copy.d_ = std::make_unique<StagedCopy::Data>();
    DWORD err = 0;
    StageResult r = StageOne(*s_, *scratch.d_, src, dst, keepGoing, gate, placing, *copy.d_, err);
    r.OutOfDescriptors = !r.Result && OutOfHandles(err);
    r.OutOfSpace = !r.Result && OutOfSpace(err);
    return r;
}

void SafeCopy::Keep(StagedCopy copy, std::uint64_t tag) {
    if (copy.Empty()) return;
    s_->Batches.Keep(std::move(copy.d_->Copy), tag, copy.d_->Bytes);
}

std::vector<FileFailure> SafeCopy::Flush() {
    // Each copy was flushed before its rename: no volume-wide flush without privileges here.
    std::vector<FileFailure> failures;
    for (PlacingFailure& f : Commit()) failures.push_back(std::move(f.Failure));
    return failures;
}

}  // namespace kes
