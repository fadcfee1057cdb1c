// The subcommands of kestrune-cli. Each takes its arguments after the command name
// and returns the process exit code: 0 done, 1 done but not everything (failures, a
// search cut short), 2 refused before any work (wrong or unsafe arguments).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "NativeString.h"

namespace kes::cli {

using Args = std::vector<NString>;

int CmdList(const Args& args);
int CmdCopy(const Args& args);

// The usage text: on standard output for --help, on standard error after a mistake.
extern const char* const kUsage;
const char* Version();  // "kestrune-cli " and the project's version
int UsageError();       // prints the usage on standard error, gives 2

// The two folders and the options of a command. Unknown options, a missing or extra
// folder, or an empty or blank folder are refused with a message and exit code 2.
struct FolderArgs {
    NString From, To;
    bool NoLimit = false;
    int Preset = 0;  // copy only: 0 all, 1 new, 2 newer
    bool Help = false;
};
// Parses; returns -1 when the command may go on, else the exit code to end with.
int ParseFolderArgs(const Args& args, bool takesPreset, FolderArgs& out);

// A native name as one line of text: control characters and bytes that are not UTF-8
// become C escapes, and so does a backslash inside a name. On Windows, where no name
// holds one, the backslash is the separator and is written as it is.
std::string EscapeName(NStringView name);

// Writes UTF-8 text to a standard stream; a Windows console is given UTF-16.
void WriteText(FILE* f, std::string_view utf8);
void WriteLine(FILE* f, std::string_view utf8);

}  // namespace kes::cli
