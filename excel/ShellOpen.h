// The desktop services the spreadsheet file needs: a fresh file in the temporary
// folder and opening a file in the user's default application.
#pragma once

#include <chrono>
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

// Opens the file in the user's default application: xdg-open started with an
// argument vector (no shell) on Linux, the shell's "open" verb on Windows. False when
// the opener cannot be started or reports, within `settle`, that it could not open the
// file. An opener still running after `settle` has handed the file over and counts
// as success (it is reaped in the background).
bool OpenInDefaultApp(const NString& path,
                      std::chrono::milliseconds settle = std::chrono::milliseconds(3000));

}  // namespace kes
