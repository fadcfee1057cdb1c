# Cross build for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, so
# std::thread and std::mutex work). Everything is linked statically: the .exe files run
# under Wine, or on a Windows machine, without any DLL copied beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KES_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${KES_MINGW_TRIPLE}-gcc-posix ${KES_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KES_MINGW_TRIPLE}-g++-posix ${KES_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KES_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KES_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The 8 MB stack a Linux main thread has, for deep folder trees (the default is 1 MB).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--stack,8388608")

# ctest runs the test programs under Wine, through a script that finds it (Debian keeps
# wine64 out of PATH) and gives their output the line ends GoogleTest's listing expects.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
