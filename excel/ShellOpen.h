// The desktop services the spreadsheet file needs: the folder exports are kept in, a
// fresh file there named by date and time, and opening a file in the user's default
// application without waiting for it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "NativeString.h"

namespace kes {

// The user's temporary folder ($TMPDIR or /tmp; GetTempPathW on Windows), without a
// trailing separator.
NString TempFolder();

// Creates a new, empty file "<prefix><unique part><suffix>" in the folder, never
// taking over an existing one, readable and writable by the user only. Returns its
// path, or an empty string when no file could be made there.
NString CreateUniqueFile(const NString& folder, NStringView prefix, NStringView suffix);

// Removes a file; quietly does nothing when it is gone.
void RemoveFileQuietly(const NString& path);

// The path as the spreadsheet writer's C file functions want it (UTF-8 on POSIX, a
// short ANSI-safe path where Windows has one). Empty when the path cannot be given.
std::string PathForCFile(const NString& path);

// This program's folder in the user's cache, where exports are kept:
// $XDG_CACHE_HOME/Kestrune (an absolute XDG_CACHE_HOME only), else
// $HOME/.cache/Kestrune; on Windows Kestrune under the local application data
// folder. Empty when no such folder can be named.
NString ExportFolder();

// Makes the export folder when it is missing and makes sure that nobody but the user
// can put anything into it, since the workbook writer opens its files by name there:
// a folder of the user's that others may write to is made the user's alone (0700);
// one that belongs to someone else, or a link in its place, is refused (false). On
// Windows, where the folder under the local application data is the user's alone, a
// link or junction in its place is refused.
bool PrepareExportFolder(const NString& folder);

// Puts a workbook finished under a temporary name in the export folder onto its final
// name there: the file is flushed to the disk first, and whatever stands at the final
// name, a link included, is replaced and never followed. False when it failed; the
// temporary file then stays for the caller to remove.
bool CommitExportFile(const NString& temporary, const NString& final);

// A local date and time, to the second.
struct LocalTime {
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};
LocalTime LocalTimeNow();

// "Kestrune-YYYYMMDD-HHMMSS.xlsx" for the time; for the n-th file of the same
// second, n from 2, "Kestrune-YYYYMMDD-HHMMSS-<n>.xlsx".
NString ExportFileName(const LocalTime& when, int n = 1);

// Creates a new, empty export file "Kestrune-YYYYMMDD-HHMMSS.xlsx" for the given
// time in the folder, readable and writable by the user only; when that name is
// taken, "Kestrune-YYYYMMDD-HHMMSS-2.xlsx", "-3" and so on. Never takes over an
// existing file or follows a link. Empty when no file could be made there.
NString CreateExportFile(const NString& folder, const LocalTime& when);

// True for exactly the names CreateExportFile gives.
bool IsExportFileName(NStringView name);

// Exports are kept this long after they were last written.
inline constexpr std::chrono::seconds kExportKeep = std::chrono::hours(24 * 7);

// Removes the plain files of the folder named as our exports (IsExportFileName) that
// were last written more than `keep` ago. Nothing else in the folder is touched;
// what cannot be removed stays. A folder that is a link is not gone through at all.
void RemoveOldExports(const NString& folder, std::chrono::seconds keep = kExportKeep);

// An opener started on a file: asked now and then how it went, never waited for.
class IOpenRun {
  public:
    enum class State {
        Running,  // not known yet
        Opened,   // the file was handed to its application
        Failed,   // no application opened it
    };
    virtual ~IOpenRun() = default;
    // Never blocks. Once it is no longer Running the answer stays the same.
    virtual State Poll() = 0;
};

// Starts opening the file in the user's default application: xdg-open started with
// an argument vector (no shell) on Linux, the shell's "open" verb on a thread of its
// own on Windows. An opener that cannot be started at all gives a run that has
// Failed already. An opener that runs the application itself and ends only with it
// stays Running that long; an opener dropped while running is left to end alone.
std::unique_ptr<IOpenRun> StartDefaultApp(const NString& path);

// An opener still running on a file, kept to learn later how it went.
struct PendingOpen {
    NString Path;
    std::unique_ptr<IOpenRun> Run;
};

// A run whose answer is known from the start, for writers that open nothing.
std::unique_ptr<IOpenRun> FinishedOpenRun(bool opened);

}  // namespace kes
