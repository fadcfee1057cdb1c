// windows.h first: shellapi.h needs its types.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "FileSystem.h"
#include "Path.h"
#include "ShellOpen.h"

namespace kes {

namespace {

enum class NewFile { Created, Taken, Failed };

// Creates an empty file at path, never over one that is there.
NewFile CreateNewFile(const NString& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return NewFile::Created;
    }
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ? NewFile::Taken
                                                                   : NewFile::Failed;
}

}  // namespace

NString TempFolder() {
    std::vector<wchar_t> buf(MAX_PATH + 1);
    DWORD n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    if (n > buf.size()) {
        buf.resize(n + 1);
        n = ::GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
    }
    if (n == 0 || n > buf.size()) return {};
    NString folder(buf.data(), n);
    // Folders are held without a trailing separator, a drive root as "C:".
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

NString CreateUniqueFile(const NString& folder, NStringView prefix, NStringView suffix) {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ ::GetCurrentProcessId());
    static const wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        NString name(prefix);
        for (int i = 0; i < 8; ++i) name.push_back(kDigits[gen() % 36]);
        name.append(suffix);
        NString path = JoinPath(folder, name);
        const NewFile made = CreateNewFile(path);
        if (made == NewFile::Created) return path;
        if (made == NewFile::Failed) return {};
    }
    return {};
}

void RemoveFileQuietly(const NString& path) {
    if (!path.empty()) ::DeleteFileW(path.c_str());
}

std::string PathForCFile(const NString& path) {
    // The writer opens its file with the narrow C functions. The short form of the
    // path is plain ASCII wherever the volume keeps short names.
    NString use = path;
    DWORD n = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (n != 0) {
        std::vector<wchar_t> buf(n);
        if (::GetShortPathNameW(path.c_str(), buf.data(), n) != 0) use = buf.data();
    }
    bool ascii = true;
    for (wchar_t ch : use) ascii = ascii && ch < 0x80;
    if (ascii) return std::string(use.begin(), use.end());
#ifdef __MINGW32__
    // MinGW's writer takes the narrow name in the ANSI code page: no safe form exists.
    return {};
#else
    // Built with MSVC the writer takes UTF-8 file names.
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, use.c_str(), static_cast<int>(use.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, use.c_str(), static_cast<int>(use.size()), out.data(), len,
                          nullptr, nullptr);
    return out;
#endif
}

NString ExportFolder() {
    std::vector<wchar_t> buf(MAX_PATH + 1);
    NString base;
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                     buf.data()))) {
        base = buf.data();
    } else if (const DWORD n = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buf.data(),
                                                         static_cast<DWORD>(buf.size()));
               n > 0 && n < buf.size()) {
        base.assign(buf.data(), n);
    }
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    if (base.empty()) return {};
    return JoinPath(base, L"Kestrune");
}

LocalTime LocalTimeNow() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

NString CreateExportFile(const NString& folder, const LocalTime& when) {
    for (int n = 1; n <= 10000; ++n) {
        NString path = JoinPath(folder, ExportFileName(when, n));
        const NewFile made = CreateNewFile(path);
        if (made == NewFile::Created) return path;
        if (made == NewFile::Failed) return {};
    }
    return {};
}

namespace {

// A folder that is itself, not a link or junction leading elsewhere.
bool IsPlainFolder(const NString& folder) {
    const DWORD attrs = ::GetFileAttributesW(ApiPath(folder).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
           !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

bool PrepareExportFolder(const NString& folder) {
    if (folder.empty() || !MakeFolders(folder, NewFolderAccess::OwnerOnly)) return false;
    return IsPlainFolder(folder);
}

bool CommitExportFile(const NString& temporary, const NString& final) {
    HANDLE h = ::CreateFileW(ApiPath(temporary).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool flushed = ::FlushFileBuffers(h) != 0;
    ::CloseHandle(h);
    // Moving over the final name replaces a link there rather than writing through it.
    return flushed && ::MoveFileExW(ApiPath(temporary).c_str(), ApiPath(final).c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void RemoveOldExports(const NString& folder, std::chrono::seconds keep) {
    if (!IsPlainFolder(folder)) return;
    WIN32_FIND_DATAW fd{};
    HANDLE h = ::FindFirstFileExW(JoinPath(folder, L"*").c_str(), FindExInfoBasic, &fd,
                                  FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return;
    FILETIME nowFt{};
    ::GetSystemTimeAsFileTime(&nowFt);
    auto ticks = [](const FILETIME& ft) {
        return (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    const std::uint64_t span = static_cast<std::uint64_t>(keep.count()) * 10'000'000ull;
    const std::uint64_t now = ticks(nowFt);
    const std::uint64_t before = now > span ? now - span : 0;
    do {
        if (!IsExportFileName(fd.cFileName)) continue;
        // Only files we could have written: a link or a folder of that name stays.
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        if (ticks(fd.ftLastWriteTime) >= before) continue;
        ::DeleteFileW(JoinPath(folder, fd.cFileName).c_str());
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
}

namespace {

// The shell's answer, shared by the run and the thread that asks the shell.
struct ShellAnswer {
    std::atomic<int> State{static_cast<int>(IOpenRun::State::Running)};
};

class ShellRun final : public IOpenRun {
  public:
    explicit ShellRun(std::shared_ptr<ShellAnswer> answer) : answer_(std::move(answer)) {}
    State Poll() override { return static_cast<State>(answer_->State.load()); }

  private:
    std::shared_ptr<ShellAnswer> answer_;
};

}  // namespace

std::unique_ptr<IOpenRun> StartDefaultApp(const NString& path) {
    // The shell may take its time finding the application (a slow share, a handler
    // that starts up), so it is asked on a thread of its own and never by the window.
    auto answer = std::make_shared<ShellAnswer>();
    try {
        std::thread([answer, file = path] {
            // Shell extensions want a single-threaded apartment on the calling thread.
            const HRESULT com =
                ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            SHELLEXECUTEINFOW info{};
            info.cbSize = sizeof info;
            // Finish the whole hand-over on this thread before it ends.
            info.fMask = SEE_MASK_NOASYNC;
            info.lpVerb = L"open";
            info.lpFile = file.c_str();
            info.nShow = SW_SHOWNORMAL;
            const bool opened = ::ShellExecuteExW(&info) != FALSE;
            if (SUCCEEDED(com)) ::CoUninitialize();
            answer->State.store(
                static_cast<int>(opened ? IOpenRun::State::Opened : IOpenRun::State::Failed));
        }).detach();
    } catch (const std::system_error&) {
        return FinishedOpenRun(false);
    }
    return std::make_unique<ShellRun>(std::move(answer));
}

}  // namespace kes
