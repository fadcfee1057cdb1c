// windows.h first: shellapi.h needs its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <random>
#include <vector>

#include "ShellOpen.h"

namespace kes {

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
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return path;
        }
        const DWORD err = ::GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return {};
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

bool OpenInDefaultApp(const NString& path, std::chrono::milliseconds) {
    // ShellExecuteW returns a value above 32 when the file was handed to its application.
    const HINSTANCE h =
        ::ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    return reinterpret_cast<INT_PTR>(h) > 32;
}

}  // namespace kes
