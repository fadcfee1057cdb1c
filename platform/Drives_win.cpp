// The drives and the folder picker's view of folders on Windows: drive letters, UNC
// roots, subfolders by FindFirstFileExW.
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <iterator>

#include "Drives.h"
#include "NoCriticalErrorBoxes_win.h"

namespace kes {

namespace {

// Answers questions about Windows drives and folders, accepting drive-letter and UNC paths alike.
// UncRootLength and IsDriveLetterPath recognise the two forms of root, and the path functions
// build on them. TrimFolder gives the form in which a root ends with its separator, and IsRoot
// expects that form. ProbeFolder and ListSubfolders both start an enumeration with the pattern "*"
// and treat finding no entry at all as an empty folder.
bool IsDriveLetterPath(NStringView p) {
    return p.size() >= 2 && p[1] == L':' && std::iswalpha(p[0]);
}

// Length of the "\\server\share" part of a UNC path, 0 when it is none.
size_t UncRootLength(NStringView p) {
    if (p.size() < 3 || !IsSeparator(p[0]) || !IsSeparator(p[1])) return 0;
    // For "\\srv\data\x" the server name ends at 5 and the share at 10, so 10 is returned, without
    // the separator that follows. An empty server or share name gives 0.
    size_t server = 2;
    while (server < p.size() && !IsSeparator(p[server])) ++server;
    if (server == 2 || server >= p.size()) return 0;
    size_t share = server + 1;
    while (share < p.size() && !IsSeparator(p[share])) ++share;
    if (share == server + 1) return 0;
    return share;
}

bool IsRoot(NStringView p) {
    if (p.size() == 3 && IsDriveLetterPath(p) && IsSeparator(p[2])) return true;
    size_t unc = UncRootLength(p);
    return unc && p.size() == unc + 1;
}

}  // namespace

std::vector<NString> ListDrives() {
    std::vector<NString> drives;
    wchar_t buf[512];
    DWORD n = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(buf)), buf);
    // When the buffer is too small the call returns the size it needs, and the buffer must not be
    // read.
    if (n == 0 || n > std::size(buf)) return drives;
    // The buffer holds strings such as "C:\" one after another, each with its own null; an empty
    // string ends the list.
    for (const wchar_t* p = buf; *p; p += wcslen(p) + 1) {
        NString d(p);
        if (IsDriveLetterPath(d)) drives.push_back(d.substr(0, 2));
    }
    return drives;
}

// "C:\Users\" loses its last separator, while "C:\" is first cut to "C:" and then gets it back.
NString TrimFolder(NStringView folder) {
    while (!folder.empty() && IsSeparator(folder.back())) folder.remove_suffix(1);
    NString out(folder);
    // A drive or share named without its root separator means its root.
    if ((out.size() == 2 && IsDriveLetterPath(out)) ||
        (UncRootLength(out) && UncRootLength(out) == out.size()))
        out.push_back(L'\\');
    return out;
}

NString ParentFolder(NStringView folder) {
    NString f = TrimFolder(folder);
    if (IsRoot(f)) return {};
    size_t pos = f.find_last_of(L"\\/");
    if (pos == NString::npos) return {};
    // The cut can leave a bare root, as "C:" from "C:\Users"; TrimFolder turns it into "C:\".
    return TrimFolder(NStringView(f).substr(0, pos));
}

NString DriveOf(NStringView folder, const std::vector<NString>&) {
    if (IsDriveLetterPath(folder)) {
        NString d = NString(folder.substr(0, 2));
        // Upper-cased so that "c:\x" gives "C:".
        d[0] = static_cast<wchar_t>(std::towupper(d[0]));
        return d;
    }
    if (size_t unc = UncRootLength(folder)) return NString(folder.substr(0, unc));
    return {};
}

NString DriveRoot(NStringView drive) {
    NString root(drive);
    if (!root.empty() && !IsSeparator(root.back())) root.push_back(L'\\');
    return root;
}

FileResult ProbeFolder(const NString& folder) {
    NoCriticalErrorBoxes guard;
    const DWORD attrs = GetFileAttributesW(ApiPath(folder).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return FailureOf(folder, GetLastError());
    // The attribute call succeeded and set no error, so the reason is supplied here.
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return FailureOf(folder, ERROR_DIRECTORY);
    // Readable attributes do not prove that the folder can be listed, so an enumeration is started
    // as well.
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(ApiPath(ChildPath(folder, L"*")).c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // An empty drive root has not even "." and "..".
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return {};
        return FailureOf(folder, err);
    }
    FindClose(h);
    return {};
}

FileResult ListSubfolders(const NString& folder, const std::function<bool(NString&&)>& add) {
    NoCriticalErrorBoxes guard;
    WIN32_FIND_DATAW fd;
    // Limiting the search to directories is only a hint that a file system may ignore, so the
    // attributes are still tested below.
    HANDLE h = FindFirstFileExW(ApiPath(ChildPath(folder, L"*")).c_str(), FindExInfoBasic, &fd,
                                FindExSearchLimitToDirectories, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return {};
        return FailureOf(folder, err);
    }
    FileResult result;
    for (;;) {
        const DWORD attrs = fd.dwFileAttributes;
        const bool dots = wcscmp(fd.cFileName, L".") == 0 || wcscmp(fd.cFileName, L"..") == 0;
        // `add` stands last in the condition, so it is called only for entries that pass the other
        // tests, and its false ends the loop.
        if ((attrs & FILE_ATTRIBUTE_DIRECTORY) &&
            !(attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) && !dots &&
            !add(NString(fd.cFileName)))
            break;
        // The first entry came with FindFirstFileExW, so the next one is fetched only after that
        // has been handled.
        if (!FindNextFileW(h, &fd)) {
            const DWORD err = GetLastError();
            if (err != ERROR_NO_MORE_FILES) result = FailureOf(folder, err);
            break;
        }
    }
    FindClose(h);
    return result;
}

}  // namespace kes
