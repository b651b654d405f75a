# Every SPRITES_* setting of the build, in one place (cmake -LH shows them with their help).
# Included after project() by the top CMakeLists.txt and, through cmake/flags.cmake, by the
# projects of their own (generators/, tests/helpers/); each setting is read where it applies.
include_guard(GLOBAL)
include(GNUInstallDirs)

# --- the build (cmake/flags.cmake) ---
option(SPRITES_WERROR "Treat compiler warnings as errors (the presets follow CI)" OFF)
set(SPRITES_SANITIZE "" CACHE STRING "Sanitizers for the program and its tests: address,undefined or thread")

# --- the tests (tests/layers.cmake and the layers) ---
option(SPRITES_USER_EMULATION "The tests run under user-mode emulation (qemu-user): qemu's line after a fatal signal allowed, \
no memory ceiling, no tools layer" OFF)
option(SPRITES_UNIT_TESTS_ONLY "Register the unit tests alone: a package build, whose other layers would need a display \
and tools it does not install (each missing layer would be a skipped test and a warning)" OFF)
set(SPRITES_TIMEOUT_MULTIPLIER 1 CACHE STRING
    "Every test's time limit is multiplied by this (the emulated preset sets it for qemu-user)")
# The program keeps under this much memory with any picture file under 1 MB, or two of them
# (docs/limits.md): the bad-picture tests' resident ceiling, the fuzzer's heap count and its
# libFuzzer allocation limit.
set(SPRITES_MEMORY_CEILING_MB 256 CACHE STRING "The program's memory ceiling in MB, as the tests hold it to")
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(sprites_default_compat_dir "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/sdl12-compat")  # Debian's multiarch folder
else()
  set(sprites_default_compat_dir "/usr/lib/sdl12-compat")
endif()
set(SPRITES_COMPAT_SDL_DIR "${sprites_default_compat_dir}" CACHE PATH
    "Folder holding sdl12-compat's libSDL-1.2.so.0; the tests also run against it if it exists")
option(SPRITES_UNIT_OTHER_SDL "Build the unit tests once more against the SDL 1.2 library the build does not link to, \
fetched with apt-get download into the build folder when it is configured (tests/unit/other_sdl.sh)" ON)

# --- the picture fuzzer's tree (tests/pictures/fuzz.cmake; fuzz.sh sets the three paths) ---
set(SPRITES_WEB_SDL "" CACHE PATH
    "The web build's SDL 1.2 and SDL2 for WebAssembly, as tools/web.sh builds them (include/, lib/)")
option(SPRITES_FUZZ "Build only the picture fuzzer (clang, libFuzzer, the sanitizers; tests/pictures/fuzz.cmake)" OFF)
set(SPRITES_FUZZ_SDL_CONFIG "" CACHE FILEPATH
    "sdl-config of the instrumented SDL 1.2.15: its --cflags, and its --static-libs unless SPRITES_FUZZ_SDL_LIBRARY is set")
set(SPRITES_FUZZ_SDL_LIBRARY "" CACHE FILEPATH
    "A shared SDL 1.2 to link instead of sdl-config's static one (sdl12-compat's libSDL-1.2.so.0)")
set(SPRITES_FUZZ_LIBRARY_PATH "" CACHE PATH
    "LD_LIBRARY_PATH the fuzzer runs with (the instrumented SDL2 that sdl12-compat loads)")

# --- installing (linux/CMakeLists.txt) ---
# Reverse-DNS, as AppStream and freedesktop.org's desktop entries ask: the maintainers' mail domain
# (debian/control) reversed, its hyphens made underscores (AppStream's advice, for D-Bus).
set(SPRITES_APP_ID "example.c_seed_cda894c2.sprites" CACHE STRING "Desktop-entry, icon and AppStream id")
set(SPRITES_INSTALL_GAMESDIR "games" CACHE PATH "Where the sprites command goes (under the prefix)")
set(SPRITES_INSTALL_PROGRAMDIR "${CMAKE_INSTALL_LIBEXECDIR}/sprites" CACHE PATH "Where the program goes")
set(SPRITES_INSTALL_PICTUREDIR "${CMAKE_INSTALL_DATAROOTDIR}/games/sprites" CACHE PATH "Where the pictures go")
