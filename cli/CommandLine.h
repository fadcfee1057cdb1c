// kestrune-cli's command line, read in one place for every command: which command,
// the two folders and the options, or the refusal of arguments that make no sense.
#pragma once

#include <vector>

#include "FolderWalk.h"
#include "NativeString.h"

namespace kes::cli {

using Args = std::vector<NString>;

enum class Command { Refused, Help, Version, List, Copy, Delete };

// Whether the progress line is drawn: on a terminal by default, or as the user says.
enum class Progress { Auto, On, Off };

struct CommandLine {
    Command Run = Command::Refused;
    NString From, To;
    bool NoLimit = false;
    int Preset = 0;    // copy and delete: 0 all, 1 new, 2 newer
    bool Yes = false;  // delete only: the deletion asked for
    Progress ShowProgress = Progress::Auto;
    NString LogFile;  // copy and delete: the run's record here instead of the day's file
    // File system requests the search keeps in flight; 1 walks one request at a time.
    int InFlight = kDefaultInFlight;
};

// Reads the arguments after the program's name. Unknown commands or options, a
// missing or extra folder, or an empty or blank folder give Refused, with the usage
// or the reason already written on standard error.
CommandLine ParseCommandLine(const Args& args);

// The usage text: on standard output for --help, on standard error after a mistake.
extern const char* const kUsage;
// "kestrune-cli " and the project's version.
const char* Version();

}  // namespace kes::cli
