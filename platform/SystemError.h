// The system's own words for an error code, and the one result of a file operation:
// success, or the path that failed with those words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NativeString.h"

namespace kes {

// An error code as the system gives it: errno on POSIX, GetLastError on Windows.
#ifdef _WIN32
using SystemErrorCode = unsigned long;
#else
using SystemErrorCode = int;
#endif

// The system's text for the code (UTF-8, no trailing line break); "error N" when the
// system has none.
std::string SystemErrorText(SystemErrorCode code);

// What went wrong: the path the failing step worked on and the system's own reason.
struct FileFailure {
    NString Path;
    std::string Reason;  // UTF-8
    bool operator==(const FileFailure&) const = default;
};

// The result of a file operation: success, or its failure. True on success, so that
// `if (!made) Show(made.Failure())` reads the way it runs.
class [[nodiscard]] FileResult {
  public:
    FileResult() = default;  // success
    FileResult(FileFailure failure) : failure_(std::move(failure)) {}
    explicit operator bool() const { return !failure_; }
    // What failed; only for a result that is not a success.
    const FileFailure& Failure() const& { return *failure_; }
    FileFailure&& Failure() && { return std::move(*failure_); }
    bool operator==(const FileResult&) const = default;

  private:
    std::optional<FileFailure> failure_;
};

// The failures of one search or run: the first ones kept for its closing message, all
// of them counted.
struct FailureList {
    static constexpr std::size_t kShown = 20;
    std::vector<FileFailure> First;
    std::size_t Total = 0;
    void Add(FileFailure f);
    bool Empty() const { return Total == 0; }
};

// The failure of a step on path with that system error.
FileFailure FailureOf(const NString& path, SystemErrorCode code);

}  // namespace kes
