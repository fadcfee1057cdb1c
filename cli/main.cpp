// kestrune-cli: the comparison and the copy run without a window.
#include <cstdio>
#include <cstring>

#include "Commands.h"
#include "Platform.h"

namespace {

int Usage() {
    std::fputs("usage: kestrune-cli list FROM TO [--no-limit]\n"
               "       kestrune-cli copy FROM TO [--preset all|new|newer]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    kes::RaiseOpenFileLimit();
    if (std::strcmp(argv[1], "list") == 0) return kes::cli::CmdList(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "copy") == 0) return kes::cli::CmdCopy(argc - 2, argv + 2);
    return Usage();
}
