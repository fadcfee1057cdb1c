// The drives a user picks a folder from, and what the folder picker needs of a folder:
// can it be entered, and which subfolders does it hold.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "NativeString.h"
#include "Path.h"
#include "SystemError.h"

namespace kes {

// The drives of the machine in the order to offer them. Windows: the drive letters
// with ":" ("C:", "D:", ...). Elsewhere: "/" first, then the mount points of volumes a
// user would pick (home, removable media, network shares), sorted, without the pseudo
// and system file systems.
std::vector<NString> ListDrives();

// The drive that holds a folder. Windows: "X:" (letter upper-cased) or, for a UNC
// path, "\\server\share". Elsewhere: the longest of `drives` that is the folder or one
// of its parents, else "/".
NString DriveOf(NStringView folder, const std::vector<NString>& drives);

// The folder path of a drive's root: "C:\" for "C:", the drive itself elsewhere.
NString DriveRoot(NStringView drive);

// A folder path without trailing separators, except where the separator is the root
// itself ("/", "C:\", "\\server\share\").
NString TrimFolder(NStringView folder);

// The parent of a folder, or empty when the folder is a root.
NString ParentFolder(NStringView folder);

// Whether the folder can be entered and listed: success, or the folder with the
// system's reason.
[[nodiscard]] FileResult ProbeFolder(const NString& folder);

// Calls `add` with the name of every subfolder of `folder` (links to folders count;
// "." and "..", hidden and system folders do not), in the file system's order, until
// `add` returns false. Fails, with the system's reason, when the folder cannot be read;
// what was given until then stands.
FileResult ListSubfolders(const NString& folder, const std::function<bool(NString&&)>& add);

#ifndef _WIN32
// The drives offered from the text of /proc/self/mountinfo: "/" first, then the chosen
// mount points, sorted and each once.
std::vector<NString> DrivesFromMountInfo(std::string_view mountinfo);
#endif

}  // namespace kes
