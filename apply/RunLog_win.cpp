// The run record's files on Windows: under %LOCALAPPDATA%, whose access is the user's
// alone; no folder or file that is a reparse point (a link or junction) is used.
#include <windows.h>

#include <ctime>

#include "EscapeName.h"
#include "FileSystem.h"
#include "RunLog.h"

namespace kes {

namespace {

std::string Why(const NString& path, DWORD code) {
    return EscapeName(path) + ": " + SystemErrorText(code);
}

// Owns the handle it is given: it is closed only in the destructor, and copying is deleted so that
// it cannot be closed twice.
class WinLogFile final : public LogFile {
  public:
    WinLogFile(HANDLE h, bool wasEmpty) : h_(h), wasEmpty_(wasEmpty) {}
    ~WinLogFile() override { CloseHandle(h_); }
    WinLogFile(const WinLogFile&) = delete;
    WinLogFile& operator=(const WinLogFile&) = delete;

    // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls. On failure the pieces already written stay in the file.
    bool Append(std::string_view bytes, std::string& why) override {
        while (!bytes.empty()) {
            const DWORD want =
                bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
            DWORD wrote = 0;
            // A write of zero bytes counts as failure, since the loop would otherwise never end.
            if (!WriteFile(h_, bytes.data(), want, &wrote, nullptr) || wrote == 0) {
                why = "the log file: " + SystemErrorText(GetLastError());
                return false;
            }
            bytes.remove_prefix(wrote);
        }
        return true;
    }
    bool Sync(std::string& why) override {
        if (FlushFileBuffers(h_)) return true;
        why = "the log file: " + SystemErrorText(GetLastError());
        return false;
    }
    bool WasEmpty() const override { return wasEmpty_; }

  private:
    HANDLE h_;
    bool wasEmpty_;
};

bool IsLink(DWORD attrs) {
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass for a link, so callers test for it
    // separately.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Opens for appending without following a link at the last step, and takes only a
// plain file.
std::unique_ptr<LogFile> OpenAppend(const NString& path, std::string& why) {
    // Append access without general write access makes each write land at the end of the file.
    // With no delete sharing, the file cannot be deleted or renamed while it is open.
    HANDLE h = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = Why(path, GetLastError());
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION bi;
    // The handle is on the link itself, not its target, so these attributes reveal it. Asking the
    // handle rather than the path means the file checked is the one written.
    if (!GetFileInformationByHandle(h, &bi) || IsLink(bi.dwFileAttributes) ||
        (bi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK) {
        why = EscapeName(path) + ": not a plain file; not written";
        CloseHandle(h);
        return nullptr;
    }
    // Both halves count: a file of exactly 4 GiB has a low half of 0.
    const bool empty = bi.nFileSizeHigh == 0 && bi.nFileSizeLow == 0;
    return std::make_unique<WinLogFile>(h, empty);
}

// Best effort: a file that cannot be deleted is passed over without a report.
void RemoveExpired(const NString& folder, const LogDate& today) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW((folder + L"\\kestrune-*.log").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
        LogDate day;
        if (LogFileDate(fd.cFileName, day) && LogExpired(day, today) &&
            !(fd.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
            DeleteFileW((folder + L"\\" + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
}

}  // namespace

NString DefaultLogFolder() {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", buf, 32768);
    // 0 means unset or empty; a value too long for the buffer gives the size needed instead of a
    // length.
    if (n == 0 || n >= 32768) return {};
    return NString(buf, n) + L"\\Kestrune\\logs";
}

OpenedLog OpenDailyLog(const NString& folder, const LogDate& today) {
    std::string why;
    if (folder.empty()) {
        why = "no folder for the log (LOCALAPPDATA is not set)";
        return {nullptr, why};
    }
    (void)MakeFolders(folder, NewFolderAccess::OwnerOnly);  // what is not there shows below
    const DWORD attrs = GetFileAttributesW(folder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || IsLink(attrs) || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        why = EscapeName(folder) + ": the log folder cannot be used";
        return {nullptr, why};
    }
    // Comes after the folder check, so nothing is deleted through a folder that is a link.
    RemoveExpired(folder, today);
    std::unique_ptr<LogFile> file = OpenAppend(folder + L"\\" + LogFileName(today), why);
    return {std::move(file), why};
}

// Unlike OpenDailyLog, makes no folder and removes no old logs.
OpenedLog OpenNamedLog(const NString& path) {
    std::string why;
    std::unique_ptr<LogFile> file = OpenAppend(path, why);
    return {std::move(file), why};
}

LogTime LogNow() {
    SYSTEMTIME st;
    // One call gives both date and time, so they cannot fall on different sides of midnight.
    GetLocalTime(&st);
    LogTime t;
    t.Date = {st.wYear, st.wMonth, st.wDay};
    t.Hour = st.wHour;
    t.Minute = st.wMinute;
    t.Second = st.wSecond;
    return t;
}

unsigned long LogProcessId() {
    return GetCurrentProcessId();
}

}  // namespace kes
