// Joining and splitting native paths; the Windows long-path form.
#include "Path.h"

#ifdef _WIN32
#include <windows.h>

#include <cwctype>
#endif

namespace kes {

bool IsSeparator(NChar c) {
#ifdef _WIN32
    return c == L'\\' || c == L'/';
#else
    return c == '/';
#endif
}

NString JoinPath(NStringView left, NStringView right) {
    NString out;
    out.reserve(left.size() + 1 + right.size());
    out.append(left);
    out.push_back(kSep);
    out.append(right);
    return out;
}

NString ChildPath(NStringView folder, NStringView name) {
    // "C:\" and "a" give "C:\a" here. An empty folder goes to JoinPath, so its result starts with
    // a separator.
    if (!folder.empty() && IsSeparator(folder.back())) return NString(folder).append(name);
    return JoinPath(folder, name);
}

NString FolderPart(NStringView path) {
    // The index runs one past the character looked at, so the unsigned count can stop at 0. "/a/b"
    // gives "/a", and "/a" gives "", the same as a name without a separator.
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return NString(path.substr(0, i - 1));
    return {};
}

#ifdef _WIN32

namespace {

// The longest path the plain form takes everywhere: a folder may be at most
// MAX_PATH - 12 long, and an enumeration adds "\*".
constexpr std::size_t kPlainPathMax = MAX_PATH - 14;

bool StartsWith(const NString& s, const wchar_t* prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool IsBareDrive(const NString& p) {
    return p.size() == 2 && p[1] == L':' && std::iswalpha(p[0]);
}

}  // namespace

NString ApiPath(const NString& path) {
    if (IsBareDrive(path)) return path + L'\\';
    // With MAX_PATH at 260, paths of up to 245 characters go through as they are.
    if (path.size() < kPlainPathMax || StartsWith(path, L"\\\\?\\")) return path;
    DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    NString full(n, L'\0');
    n = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    // The measuring call counts the terminator, but a successful second call does not, so n must
    // now be below the buffer's size. A larger n means the full path grew between the calls.
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
    // A share drops both leading separators: \\server\share\x becomes \\?\UNC\server\share\x.
    if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1]))
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

#endif

}  // namespace kes
