# The picture fuzzer, in a build tree of its own (SPRITES_FUZZ=ON, the fuzz presets; included
# by the top CMakeLists.txt instead of the rest of the project). tests/pictures/fuzz.sh builds
# the instrumented SDL, configures this against it and runs the campaigns:
#   fuzz_picture   fuzz_picture.cpp and the program's units, with libFuzzer, AddressSanitizer
#                  and UndefinedBehaviorSanitizer, linked to the SDL named below;
#                  fuzz_memory.cpp holds the process to its memory ceiling for every input
#   ctest -L fuzz  a short run of it over the seeds in fuzz_corpus/ (fuzz_picture_short)
# The settings every run of it takes (libFuzzer's options, the sanitizers' and SDL's
# environment) are written to fuzz_options.txt and fuzz_env.txt, one a line, for fuzz.sh.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SPRITES_FUZZ needs clang++ (libFuzzer): the fuzz presets, or -DCMAKE_CXX_COMPILER=clang++")
endif()

# SPRITES_FUZZ_SDL_CONFIG, SPRITES_FUZZ_SDL_LIBRARY and SPRITES_FUZZ_LIBRARY_PATH: cmake/options.cmake.
if(NOT EXISTS "${SPRITES_FUZZ_SDL_CONFIG}")
  message(FATAL_ERROR "SPRITES_FUZZ_SDL_CONFIG must name the instrumented SDL's sdl-config (tests/pictures/fuzz.sh builds it)")
endif()
function(sprites_sdl_config option out)
  execute_process(COMMAND ${SPRITES_FUZZ_SDL_CONFIG} ${option} OUTPUT_VARIABLE text
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(text UNIX_COMMAND "${text}")
  set(${out} ${text} PARENT_SCOPE)
endfunction()
sprites_sdl_config(--cflags fuzz_sdl_cflags)
if(SPRITES_FUZZ_SDL_LIBRARY)
  get_filename_component(fuzz_sdl_dir "${SPRITES_FUZZ_SDL_LIBRARY}" DIRECTORY)
  set(fuzz_sdl_libs "${SPRITES_FUZZ_SDL_LIBRARY}" "-Wl,-rpath,${fuzz_sdl_dir}")
else()
  sprites_sdl_config(--static-libs fuzz_sdl_libs)
endif()

# libFuzzer's coverage (the link adds libFuzzer itself), the sanitizers, debug lines for the
# reports; optimised a little, as the instrumented SDL is.
set(fuzz_instrument -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined)
add_library(fuzz_units STATIC ${sprites_core_sources} src/picture_rules.cpp)
target_include_directories(fuzz_units PUBLIC src)
target_compile_options(fuzz_units PUBLIC ${fuzz_instrument} ${fuzz_sdl_cflags})
target_link_libraries(fuzz_units PUBLIC sprites_warnings)
add_dependencies(fuzz_units sprite_icon)  # the window's icon (src/window.cpp), made as the build makes it
target_include_directories(fuzz_units PRIVATE ${sprite_icon_dir})

# The memory count runs inside the allocator's hooks: neither instrumented nor counted as
# coverage, which would reward the fuzzer for the count's own branches.
add_library(fuzz_memory OBJECT tests/pictures/fuzz_memory.cpp)
target_compile_options(fuzz_memory PRIVATE -g -O1)
target_compile_definitions(fuzz_memory PRIVATE SPRITES_MEMORY_CEILING_MB=${SPRITES_MEMORY_CEILING_MB})
target_link_libraries(fuzz_memory PRIVATE sprites_warnings)
add_executable(fuzz_picture tests/pictures/fuzz_picture.cpp)
target_link_libraries(fuzz_picture PRIVATE fuzz_units fuzz_memory ${fuzz_sdl_libs})
# fuzz_memory.cpp runs around the target's two entry points (the linker's --wrap).
target_link_options(fuzz_picture PRIVATE -fsanitize=fuzzer,address,undefined
  LINKER:--wrap=LLVMFuzzerInitialize LINKER:--wrap=LLVMFuzzerTestOneInput)

# Inputs up to 1 MiB: an uncompressed picture larger than the screen, and the largest
# run-length encoded one that passes the header check, the heaviest the program takes. Any
# input that takes over 20 s fails, and so does one for which the process's heap passes the
# program's memory ceiling (SPRITES_MEMORY_CEILING_MB, fuzz_memory.cpp; docs/limits.md). A
# single allocation over it is caught by libFuzzer at the call; the process as a whole, the
# sanitizers' shadow and quarantine included, may take 2 GiB.
set(fuzz_options -max_len=1048576 -timeout=20 -malloc_limit_mb=${SPRITES_MEMORY_CEILING_MB} -rss_limit_mb=2048)
# A sanitizer report ends the run as a crash (UBSan's too), and every leak is one; the
# suppressions cover only what SDL does whatever the picture (lsan.supp, ubsan.supp).
set(fuzz_env
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=${PROJECT_SOURCE_DIR}/tests/pictures/ubsan.supp
  LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/pictures/lsan.supp:print_suppressions=0
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy)
if(SPRITES_FUZZ_LIBRARY_PATH)
  list(APPEND fuzz_env "LD_LIBRARY_PATH=${SPRITES_FUZZ_LIBRARY_PATH}")
endif()
list(JOIN fuzz_options "\n" text)
file(WRITE ${PROJECT_BINARY_DIR}/fuzz_options.txt "${text}\n")
list(JOIN fuzz_env "\n" text)
file(WRITE ${PROJECT_BINARY_DIR}/fuzz_env.txt "${text}\n")

# Two thousand inputs from the seeds (its time: docs/measurements.md): what it adds goes to a
# folder of its own (the first one named), so the committed seeds change only by hand.
include(CTest)
if(BUILD_TESTING)
  include(${PROJECT_SOURCE_DIR}/tests/layers.cmake)
  set(short_dir ${PROJECT_BINARY_DIR}/fuzz_picture_short)
  sprites_add_layer_test(NAME fuzz_picture_short LABEL fuzz TIMEOUT 600 SANITIZERS SCRIPT
    PROPERTIES FIXTURES_REQUIRED fuzz_picture_short_dir
    COMMAND ${CMAKE_COMMAND} -E env ${fuzz_env}
            $<TARGET_FILE:fuzz_picture> ${fuzz_options} -runs=2000 -seed=1 -artifact_prefix=${short_dir}/
            ${short_dir}/corpus ${PROJECT_SOURCE_DIR}/tests/pictures/fuzz_corpus)
  add_test(NAME fuzz_picture_short_dir
           COMMAND ${CMAKE_COMMAND} -E make_directory ${short_dir}/corpus)
  set_tests_properties(fuzz_picture_short_dir PROPERTIES LABELS fuzz FIXTURES_SETUP fuzz_picture_short_dir)
endif()
