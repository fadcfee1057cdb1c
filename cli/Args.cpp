// The command line shared by the subcommands: two folders, a few options, and the
// refusal of a folder that would point the work somewhere the user did not mean.
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "Commands.h"

#ifndef KESTRUNE_VERSION
#define KESTRUNE_VERSION "unknown"
#endif

namespace kes::cli {

const char* const kUsage =
    "usage: kestrune-cli list FROM TO [--no-limit]\n"
    "       kestrune-cli copy FROM TO [--preset all|new|newer] [--no-limit]\n"
    "       kestrune-cli --help | --version\n"
    "\n"
    "list  prints the files that are new or newer in FROM than in TO, one row a line\n"
    "      (No., entry, source stamp, destination stamp), then the counts.\n"
    "copy  searches the same way, ticks the files of the preset (default all) and\n"
    "      copies them from FROM to TO.\n"
    "\n"
    "A search stops entering folders once 10,000 files are listed; --no-limit walks\n"
    "the whole tree. Use -- before a folder that begins with '-'.\n"
    "Exit status: 0 done; 1 done but not all of it (failures, a search cut short);\n"
    "2 refused (wrong arguments, an empty or blank folder, copy from a missing folder).\n";

int UsageError() {
    WriteText(stderr, kUsage);
    return 2;
}

namespace {

bool Is(const NString& a, const char* ascii) {
    return a == FromUtf8(ascii);
}

bool StartsWith(const NString& a, const char* ascii) {
    const NString p = FromUtf8(ascii);
    return a.compare(0, p.size(), p) == 0;
}

// Blank as the window's trim sees it: nothing left once blanks and control
// characters are taken off both ends. Such a folder would be taken as the current
// folder or, joined with a name, as the root.
bool IsBlank(const NString& s) {
    for (NChar c : s)
        if (static_cast<std::make_unsigned_t<NChar>>(c) > 0x20) return false;
    return true;
}

int PresetByName(const NString& name) {
    if (Is(name, "all")) return 0;
    if (Is(name, "new")) return 1;
    if (Is(name, "newer")) return 2;
    return -1;
}

int Refuse(const std::string& text) {
    WriteLine(stderr, "kestrune-cli: " + text);
    return 2;
}

}  // namespace

int ParseFolderArgs(const Args& args, bool takesPreset, FolderArgs& out) {
    std::vector<const NString*> folders;
    bool options = true;  // until "--", which lets a folder begin with '-'
    for (std::size_t i = 0; i < args.size(); ++i) {
        const NString& a = args[i];
        if (options && Is(a, "--")) {
            options = false;
        } else if (options && (Is(a, "--help") || Is(a, "-h"))) {
            out.Help = true;
        } else if (options && Is(a, "--no-limit")) {
            out.NoLimit = true;
        } else if (options && takesPreset && StartsWith(a, "--preset") &&
                   (a.size() == 8 || a[8] == KES_N('='))) {
            const NString* value = nullptr;
            NString inline_;
            if (a.size() > 8) {
                inline_ = a.substr(9);
                value = &inline_;
            } else if (i + 1 < args.size()) {
                value = &args[++i];
            }
            if (!value || (out.Preset = PresetByName(*value)) < 0) return UsageError();
        } else if (options && a.size() > 1 && a[0] == KES_N('-')) {
            return UsageError();
        } else {
            folders.push_back(&a);
        }
    }
    if (out.Help) {
        WriteText(stdout, kUsage);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (folders.size() != 2) return UsageError();
    if (IsBlank(*folders[0]))
        return Refuse("the source folder (FROM) is empty or blank; give the folder to search");
    if (IsBlank(*folders[1]))
        return Refuse(
            "the destination folder (TO) is empty or blank; give the folder to compare with "
            "(nothing is written to the root or the current folder by mistake)");
    out.From = *folders[0];
    out.To = *folders[1];
    return -1;
}

const char* Version() {
    return "kestrune-cli " KESTRUNE_VERSION;
}

}  // namespace kes::cli
