// The clean-up a copy run makes before it copies: every temporary file of ours that no
// running copy holds, removed from a whole destination tree. Prints how many went.
//
//   c++ -std=c++20 -O2 -Icommon bench/leftover_scan.cpp build/common/libkes_common.a
//   ./a.out DESTINATION
#include <cstdio>

#include "SafeCopy.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::printf("%zu removed\n", kes::RemoveCopyLeftovers(argv[1]));
    return 0;
}
