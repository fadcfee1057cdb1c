// The file operations of the copy and delete run: making folders, copying a file so
// that a crash or a full disk never leaves a torn destination, deleting one file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NativeString.h"

namespace kes {

// What went wrong: the path the failing step worked on and the system's own reason.
struct FileFailure {
    NString Path;
    std::string Reason;  // UTF-8, as the system words it (strerror, FormatMessage)
    bool operator==(const FileFailure&) const = default;
};

// Empty on success.
using FileResult = std::optional<FileFailure>;

// Creates the folder and every missing folder above it. A folder that already exists
// (links followed) is success; the failure names the folder that could not be made.
[[nodiscard]] FileResult MakeFolders(const NString& folder);

// Deletes the file at path (a link is removed, not its target). Never removes a folder.
[[nodiscard]] FileResult DeleteListedFile(const NString& path);

// The path up to its last separator, without it ("" when there is none).
NString FolderPart(const NString& path);

// Temporary files of a copy are named ".kestrune-" + 16 hex digits + ".tmp": hidden,
// recognisable, and short enough for every file system's name limit.
inline constexpr NStringView kTempPrefix = KES_N(".kestrune-");
inline constexpr NStringView kTempSuffix = KES_N(".tmp");
inline constexpr std::size_t kTempDigits = 16;
bool IsCopyTempName(NStringView name);
// A fresh name of that form, random enough that two runs never pick the same one.
NString NewCopyTempName();

// One run's copies. Each copy goes into a temporary file in the destination folder,
// takes the source's mode and last-write time and is then renamed over the
// destination, so the destination holds the old file or the new one, never a part.
// A link at the destination name is replaced, not written through, and other hard
// links of the old destination keep the old content. The first copy into a folder
// removes temporary files that an earlier, killed run left there.
class TSafeCopy {
public:
    TSafeCopy();
    ~TSafeCopy();
    TSafeCopy(const TSafeCopy&) = delete;
    TSafeCopy& operator=(const TSafeCopy&) = delete;

    // Copies src (links followed) to dst, replacing what is there.
    [[nodiscard]] FileResult Copy(const NString& src, const NString& dst);

    // Makes everything copied so far durable; a run calls it once before it reports
    // its end. POSIX: one syncfs per file system written to. Windows, where a volume
    // flush needs privileges, flushes each copy before its rename and has nothing
    // left to do here. Gives one failure per flush that failed.
    [[nodiscard]] std::vector<FileFailure> Flush();

private:
    // One attempt; vanished when another run's clean-up took its temporary file.
    FileResult CopyOnce(const NString& src, const NString& dst, bool& vanished);
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kes
