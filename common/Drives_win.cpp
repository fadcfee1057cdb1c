/*
 * Finds the drives, splits folder paths into drive, parent and child, and checks or lists folders
 * through the Win32 calls. The path functions work on text alone and treat "C:\" and
 * "\\server\share\" alike as roots, with either slash as separator. They rest on TrimFolder, which
 * gives a folder one spelling: no separator at the end, except on a root, which must have it. The
 * two functions that touch the disk hold a NoCriticalErrorBoxes guard while they run and report a
 * failure as false with the system's text in reason.
 */
#include "Drives.h"

#include <windows.h>

#include "NoCriticalErrorBoxes_win.h"

#include <cwchar>
#include <cwctype>
#include <iterator>

namespace kes {

namespace {

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::string LastErrorText(DWORD err) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system makes the buffer and stores its address in buf, hence the
    // cast; it must go back through LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as
    // text, since no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    NString text = n && buf ? NString(buf, n) : NString();
    if (buf) LocalFree(buf);
    // System messages end in a line break, which would split a message line.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return "error " + std::to_string(err);
    return ToUtf8(text);
}

bool IsDriveLetterPath(NStringView p) {
    return p.size() >= 2 && p[1] == L':' && std::iswalpha(p[0]);
}

// Length of the "\\server\share" part of a UNC path, 0 when it is none.
size_t UncRootLength(NStringView p) {
    if (p.size() < 3 || !IsSep(p[0]) || !IsSep(p[1])) return 0;
    size_t server = 2;
    while (server < p.size() && !IsSep(p[server])) ++server;
    // A server name must be there and a separator must follow it: "\\srv" alone names no share and
    // gives 0. For "\\srv\data\x" server stops at 5 and share at 10, so the root is the first 10
    // characters.
    if (server == 2 || server >= p.size()) return 0;
    size_t share = server + 1;
    while (share < p.size() && !IsSep(p[share])) ++share;
    if (share == server + 1) return 0;
    return share;
}

bool IsRoot(NStringView p) {
    if (p.size() == 3 && IsDriveLetterPath(p) && IsSep(p[2])) return true;
    size_t unc = UncRootLength(p);
    // The one character after the share can only be a separator, because UncRootLength stops at
    // nothing else before the end.
    return unc && p.size() == unc + 1;
}

}  // namespace

std::vector<NString> ListDrives() {
    std::vector<NString> drives;
    wchar_t buf[512];
    DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(buf)), buf);
    // A result larger than the buffer is the size needed, not a length written, so buf must not be
    // read then.
    if (n == 0 || n > std::size(buf)) return drives;
    // The names lie one after another, each with its own null, and an empty one ends the list.
    for (const wchar_t* p = buf; *p; p += wcslen(p) + 1) {
        NString d(p);
        if (IsDriveLetterPath(d)) drives.push_back(d.substr(0, 2));
    }
    return drives;
}

NString TrimFolder(NStringView folder) {
    while (!folder.empty() && IsSep(folder.back())) folder.remove_suffix(1);
    NString out(folder);
    // A drive or share named without its root separator means its root.
    if ((out.size() == 2 && IsDriveLetterPath(out)) ||
        (UncRootLength(out) && UncRootLength(out) == out.size()))
        out.push_back(L'\\');
    return out;
}

NString ParentFolder(NStringView folder) {
    NString f = TrimFolder(folder);
    // A root has no parent; the empty result is what ends a walk upwards.
    if (IsRoot(f)) return {};
    size_t pos = f.find_last_of(L"\\/");
    if (pos == NString::npos) return {};
    // Trimming again restores the root's separator: for "C:\a" the cut leaves "C:", which becomes
    // "C:\". Without it the path would mean the current folder of drive C.
    return TrimFolder(NStringView(f).substr(0, pos));
}

NString ChildFolder(NStringView folder, NStringView name) {
    // A root already ends in its separator, so "C:\" and "a" give "C:\a" and not "C:\\a".
    if (!folder.empty() && IsSep(folder.back())) return NString(folder).append(name);
    return JoinPath(folder, name);
}

NString DriveOf(NStringView folder, const std::vector<NString>&) {
    if (IsDriveLetterPath(folder)) {
        NString d = NString(folder.substr(0, 2));
        // Drive letters ignore case, so "c:\a" and "C:\b" must give the same drive, "C:". A share
        // is returned as it was written.
        d[0] = static_cast<wchar_t>(std::towupper(d[0]));
        return d;
    }
    if (size_t unc = UncRootLength(folder)) return NString(folder.substr(0, unc));
    return {};
}

NString DriveRoot(NStringView drive) {
    NString root(drive);
    if (!root.empty() && !IsSep(root.back())) root.push_back(L'\\');
    return root;
}

bool ProbeFolder(const NString& folder, std::string& reason) {
    NoCriticalErrorBoxes guard;
    DWORD attrs = GetFileAttributesW(folder.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        reason = LastErrorText(GetLastError());
        return false;
    }
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = LastErrorText(ERROR_DIRECTORY);
        return false;
    }
    WIN32_FIND_DATAW fd;
    // Attributes can be readable on a folder whose content is not, so a search is opened as well;
    // its first entry is not looked at.
    HANDLE h = FindFirstFileExW(ChildFolder(folder, L"*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        // The error is taken before any other call can replace it.
        DWORD err = GetLastError();
        // An empty drive root has not even "." and "..".
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return true;
        reason = LastErrorText(err);
        return false;
    }
    FindClose(h);
    return true;
}

bool ListSubfolders(const NString& folder, const std::function<bool(NString&&)>& add,
                    std::string& reason) {
    NoCriticalErrorBoxes guard;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(ChildFolder(folder, L"*").c_str(), FindExInfoBasic, &fd,
                                FindExSearchLimitToDirectories, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return true;
        reason = LastErrorText(err);
        return false;
    }
    bool ok = true;
    for (;;) {
        const DWORD attrs = fd.dwFileAttributes;
        const bool dots = wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0;
        // Limiting the search to directories is only a hint that a file system may ignore, so the
        // attribute is tested here again. When add returns false the listing ends early, and that
        // still counts as success.
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) && !dots &&
            !add(NString(fd.cFileName)))
            break;
        if (!FindNextFileW(h, &fd)) {
            DWORD err = GetLastError();
            // Running out of entries is the normal end. Any other error gives false, though add
            // has already received the names found before it.
            if (err != ERROR_NO_MORE_FILES) {
                reason = LastErrorText(err);
                ok = false;
            }
            break;
        }
    }
    FindClose(h);
    return ok;
}

}  // namespace kes
