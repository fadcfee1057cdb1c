// kestrune-cli: the comparison and the copy run without a window.
#include <cstdio>

#include "Commands.h"
#include "Console.h"
#include "FileSystem.h"
#include "Signals.h"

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

// Writes what --help or --version asked for; 1 when standard output did not take it.
int Print(bool (*write)(FILE*, std::string_view), const char* text) {
    const bool wrote = write(stdout, text);
    return std::fflush(stdout) == 0 && wrote ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kes::cli;
    // Before any thread is started, so every thread leaves the stop signals to it.
    StopSignals stop;
    const CommandLine line = ParseCommandLine(Arguments(argc, argv));
    switch (line.Run) {
        case Command::Refused:
            return 2;
        case Command::Help:
            return Print(WriteText, kUsage);
        case Command::Version:
            return Print(WriteLine, Version());
        case Command::List:
            kes::RaiseOpenFileLimit();
            return ListCommand(line, stop);
        case Command::Copy:
            kes::RaiseOpenFileLimit();
            return CopyCommand(line, stop);
        case Command::Delete:
            kes::RaiseOpenFileLimit();
            return DeleteCommand(line, stop);
    }
    return 2;
}
