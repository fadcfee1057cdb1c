// The command line of both commands: two folders, a few options, and the refusal of a
// folder that would point the work somewhere the user did not mean.
#include "CommandLine.h"

#include <string>
#include <type_traits>

#include "Console.h"

#ifndef KESTRUNE_VERSION
// Used when the build passes no version. It must be a string literal, because Version() joins it
// to the program's name by placing the two side by side.
#define KESTRUNE_VERSION "unknown"
#endif

namespace kes::cli {

// The limits and defaults in this text are typed by hand, so a change to the parser, such as the
// 4096 in InFlightByText, has to be repeated here.
const char* const kUsage =
    "usage: kestrune-cli list FROM TO [--no-limit] [--in-flight N]\n"
    "       kestrune-cli copy FROM TO [--preset all|new|newer] [--no-limit] [--in-flight N]\n"
    "       kestrune-cli delete FROM TO [--preset all|new|newer] [--no-limit] [--in-flight N]\n"
    "                        --yes\n"
    "       kestrune-cli --help | --version\n"
    "Every command also takes --progress or --no-progress; copy and delete --log FILE.\n"
    "\n"
    "list    prints the files that are new or newer in FROM than in TO, one row a line\n"
    "        (No., entry, source stamp, destination stamp), then the counts.\n"
    "copy    searches the same way, ticks the files of the preset (default all) and\n"
    "        copies them from FROM to TO.\n"
    "delete  searches the same way, ticks the files of the preset and deletes them from\n"
    "        FROM; without --yes it only says what it would delete.\n"
    "\n"
    "A search stops entering folders once 10,000 files are listed; --no-limit walks\n"
    "the whole tree. --in-flight N (1 to 4096, default 64) is how many file system\n"
    "requests the search keeps in flight; 1 asks one at a time.\n"
    "On a terminal a progress line is drawn on standard error; --progress and\n"
    "--no-progress say whether to draw it. Each copy or delete run is recorded in the\n"
    "day's log file, or in the file --log names.\n"
    "Use -- before a folder that begins with '-'.\n"
    "Exit status: 0 done; 1 done but not all of it (failures, a search cut short);\n"
    "2 refused (wrong arguments, an empty or blank folder, a missing source folder,\n"
    "a destination whose parent folder is missing, delete without --yes); 128 + N\n"
    "stopped by signal N (SIGINT, SIGTERM, SIGHUP; 141 when an output was closed).\n"
    "copy makes a missing destination folder whose parent folder is there.\n";

// The result is one literal with static lifetime; the caller does not free it.
const char* Version() {
    return "kestrune-cli " KESTRUNE_VERSION;
}

namespace {

// Converts the literal to the native string type, so the comparison works whatever NChar is. Case
// counts: "--Yes" is not "--yes".
bool Is(const NString& a, const char* ascii) {
    return a == FromUtf8(ascii);
}

bool StartsWith(const NString& a, const char* ascii) {
    const NString p = FromUtf8(ascii);
    // compare cuts the range at the end of a, so an argument shorter than the prefix is just
    // unequal.
    return a.compare(0, p.size(), p) == 0;
}

int PresetByName(const NString& name) {
    if (Is(name, "all")) return 0;
    if (Is(name, "new")) return 1;
    if (Is(name, "newer")) return 2;
    return -1;
}

// 1 to 4096 in decimal digits, or 0.
int InFlightByText(const NString& text) {
    // Four digits at most keep n within 9999, so it cannot overflow. Leading zeros use up the
    // length: "0064" gives 64, "00064" gives 0.
    if (text.empty() || text.size() > 4) return 0;
    int n = 0;
    for (NChar c : text) {
        // A sign, blank or letter anywhere spoils the whole text: "+5" and "64k" both give 0.
        if (c < KES_N('0') || c > KES_N('9')) return 0;
        n = n * 10 + static_cast<int>(c - KES_N('0'));
    }
    return n <= 4096 ? n : 0;
}

// Sets just the command; the other fields keep the defaults CommandLine gives them.
CommandLine Only(Command command) {
    CommandLine line;
    line.Run = command;
    return line;
}

// The usage is already printed when this returns, and the result is a default CommandLine with
// nothing from the arguments in it, even if some were parsed before the refusal.
CommandLine Refused() {
    WriteText(stderr, kUsage);
    return {};
}

// Prints one line with the reason instead of the whole usage, for a value that is missing or wrong
// where the option or folder itself was understood.
CommandLine RefusedFor(const std::string& reason) {
    WriteLine(stderr, "kestrune-cli: " + reason);
    return {};
}

// The folders and options after the command's name.
CommandLine ParseFolders(Command command, const Args& args) {
    CommandLine line = Only(command);
    const bool runs = command == Command::Copy || command == Command::Delete;
    const bool takesPreset = runs;
    bool help = false;
    // Points into args instead of copying, so args must stay unchanged until the folders are
    // copied into line at the end.
    std::vector<const NString*> folders;
    bool options = true;  // until "--", which lets a folder begin with '-'
    // Starts at 1 because args[0] is the command's name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const NString& a = args[i];
        if (options && Is(a, "--")) {
            options = false;
        } else if (options && (Is(a, "--help") || Is(a, "-h"))) {
            // Only noted here and answered after the loop, so a wrong option beside it is still
            // refused.
            help = true;
        } else if (options && Is(a, "--no-limit")) {
            line.NoLimit = true;
        } else if (options && takesPreset && StartsWith(a, "--preset") &&
                   (a.size() == 8 || a[8] == KES_N('='))) {
            const NString* value = nullptr;
            // Declared outside the inner if because value may point to it until PresetByName has
            // read it.
            NString inlineValue;
            if (a.size() > 8) {
                // In "--preset=new" the sign is at index 8, so the name starts at 9. "--preset="
                // gives an empty name, which is refused as unknown.
                inlineValue = a.substr(9);
                value = &inlineValue;
            } else if (i + 1 < args.size()) {
                // Takes the next argument whatever it looks like: "--preset --yes" reads "--yes"
                // as the name and is refused.
                value = &args[++i];
            }
            if (!value || (line.Preset = PresetByName(*value)) < 0) return Refused();
        } else if (options && command == Command::Delete && Is(a, "--yes")) {
            // Accepted for delete alone; with list or copy it falls through to the refusal of
            // unknown options.
            line.Yes = true;
        } else if (options && Is(a, "--progress")) {
            // If both progress options are given, the later one wins.
            line.ShowProgress = Progress::On;
        } else if (options && Is(a, "--no-progress")) {
            line.ShowProgress = Progress::Off;
        } else if (options && runs && Is(a, "--log")) {
            if (i + 1 >= args.size() || IsBlank(args[i + 1]))
                return RefusedFor("--log needs a file");
            line.LogFile = args[++i];
        } else if (options && Is(a, "--in-flight")) {
            // InFlightByText gives 0 for every wrong text, so the one test covers a bad number as
            // well as one out of range.
            if (i + 1 >= args.size() || (line.InFlight = InFlightByText(args[++i])) == 0)
                return RefusedFor("--in-flight needs a number from 1 to 4096");
        } else if (options && a.size() > 1 && a[0] == KES_N('-')) {
            // Must stay below the known options, as it refuses whatever else begins with '-',
            // including "--preset" given to list. A lone "-" passes as a folder.
            return Refused();
        } else {
            folders.push_back(&a);
        }
    }
    // Comes before the folder count, so that "copy --help" works without folders.
    if (help) return Only(Command::Help);
    if (folders.size() != 2) return Refused();
    if (IsBlank(*folders[0]))
        return RefusedFor("the source folder (FROM) is empty or blank; give the folder to search");
    if (IsBlank(*folders[1]))
        return RefusedFor(
            "the destination folder (TO) is empty or blank; give the folder to compare with "
            "(nothing is written to the root or the current folder by mistake)");
    line.From = *folders[0];
    line.To = *folders[1];
    return line;
}

}  // namespace

// The command has to come first: "--no-limit list A B" is refused. After --help or --version the
// remaining arguments are not looked at.
CommandLine ParseCommandLine(const Args& args) {
    if (args.empty()) return Refused();
    const NString& command = args[0];
    if (Is(command, "--help") || Is(command, "-h")) return Only(Command::Help);
    if (Is(command, "--version")) return Only(Command::Version);
    if (Is(command, "list")) return ParseFolders(Command::List, args);
    if (Is(command, "copy")) return ParseFolders(Command::Copy, args);
    if (Is(command, "delete")) return ParseFolders(Command::Delete, args);
    return Refused();
}

}  // namespace kes::cli
