# Cross-building for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64), the
# programs run under Wine (Debian: wine, wine64). tools/windows.sh uses it like this:
#
#   cmake -S . -B build-windows/cross -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_FIND_ROOT_PATH="<SDL 1.2 prefix>;<GoogleTest prefix>"
#
# CMAKE_FIND_ROOT_PATH names the folders the Windows libraries were installed into; headers,
# libraries and packages are looked up there (and in the MinGW-w64 sysroot) only, never in
# the host's /usr, whose Linux SDL would otherwise be taken.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: GoogleTest needs std::mutex and friends, which the win32 model's
# libstdc++ lacks in GCC 12. -static (below) keeps its winpthread out of the shipped files.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)

list(APPEND CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes (libgcc, libstdc++, winpthread) linked in: the program then needs
# no MinGW DLLs beside it, only SDL's and Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Tests run the .exe files through Wine.
find_program(SPRITES_WINE NAMES wine64 wine)
if(SPRITES_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SPRITES_WINE})
endif()
