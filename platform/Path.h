// Native paths put together and taken apart, and on Windows the one form in which a
// path is handed to the system, so that long paths work the same everywhere.
#pragma once

#include "NativeString.h"

namespace kes {

// True for a path separator: '/' on POSIX; '\' and '/' on Windows.
bool IsSeparator(NChar c);

// left + one separator + right, without looking whether left already ends with one.
NString JoinPath(NStringView left, NStringView right);

// folder + separator + name, without doubling a separator the folder ends with ("/",
// "C:\").
NString ChildPath(NStringView folder, NStringView name);

// The path up to its last separator, without it ("" when there is none).
NString FolderPart(NStringView path);

#ifdef _WIN32
// The path as the system's file functions take it. A drive held as "C:" means its
// root: to the system alone it would name the drive's current folder. A path too long
// for the plain form gets the \\?\ form, which the system takes literally, so it is
// first made whole the way the plain form would be read (absolute, '/' turned into
// '\', "." and ".." resolved).
NString ApiPath(const NString& path);
#endif

}  // namespace kes
