// The system's error texts: strerror's words on POSIX, FormatMessage's on Windows.
#include "SystemError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <system_error>
#endif

namespace kes {

#ifdef _WIN32

std::string SystemErrorText(SystemErrorCode code) {
    wchar_t* buf = nullptr;
    // The system allocates this buffer, so the text is copied out before LocalFree gives it back.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    NString text = n && buf ? NString(buf, n) : NString();
    if (buf) LocalFree(buf);
    // System messages normally end in a line break, which would split the line they are shown in.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    // A code without a message still gives some text, such as "error 12345".
    if (text.empty()) return "error " + std::to_string(code);
    return ToUtf8(text);
}

#else

std::string SystemErrorText(SystemErrorCode code) {
    std::string text = std::generic_category().message(code);
    if (text.empty()) return "error " + std::to_string(code);
    return text;
}

#endif

FileFailure FailureOf(const NString& path, SystemErrorCode code) {
    return {path, SystemErrorText(code)};
}

void FailureList::Add(FileFailure f) {
    // Total counts each failure, even when First already holds kShown of them and drops the
    // details, so Total can exceed First.size().
    ++Total;
    if (First.size() < kShown) First.push_back(std::move(f));
}

}  // namespace kes
