// kestrune-cli: the comparison and the copy run without a window.
#include <cstdio>

#include "Commands.h"
#include "FileSystem.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace {

// The arguments as the system holds them: on Windows as UTF-16, since the ANSI code
// page cannot carry every folder name; elsewhere the bytes as they are.
kes::cli::Args Arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
    kes::cli::Args args;
#ifdef _WIN32
    int n = 0;
    if (LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n)) {
        for (int i = 1; i < n; ++i) args.emplace_back(w[i]);
        LocalFree(w);
    }
#else
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
#endif
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kes::cli;
    const Args args = Arguments(argc, argv);
    if (args.empty()) return UsageError();
    const kes::NString& cmd = args[0];
    const Args rest(args.begin() + 1, args.end());
    if (cmd == KES_N("--help") || cmd == KES_N("-h")) {
        WriteText(stdout, kUsage);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (cmd == KES_N("--version")) {
        WriteLine(stdout, Version());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    kes::RaiseOpenFileLimit();
    if (cmd == KES_N("list")) return CmdList(rest);
    if (cmd == KES_N("copy")) return CmdCopy(rest);
    return UsageError();
}
