# Bad pictures, leaks and the picture-loader fuzzer. Included from tests/CMakeLists.txt.
#   ctest -L pictures    the program meets every kind of broken or unusual picture file
#   ctest -L valgrind    a headless run of the program leaks nothing it allocated itself
#   ctest -L fuzz        a bounded fuzzing run (only with -DSPRITES_FUZZ=ON and clang)

# The build's own SDL 1.2, and sdl12-compat over SDL2 run by the same binary where installed.
include(${CMAKE_CURRENT_LIST_DIR}/sdl_libraries.cmake)

# For the fuzzer: a sanitizer report must be printed and end the run; the leak suppressions
# cover only what SDL and X keep.
set(sanitizer_env
  "ASAN_OPTIONS=exitcode=86:detect_leaks=1:abort_on_error=0"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=86"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp:print_suppressions=0")

find_package(Python3 COMPONENTS Interpreter)
find_program(VALGRIND valgrind)

foreach(library IN LISTS sdl_libraries)
  set(library_args "")
  if(library STREQUAL compat)
    set(library_args --sdl-dir "${SPRITES_COMPAT_SDL_DIR}")
  elseif(linked_sdl_is_compat)
    set(library_args --over-sdl2)
  endif()

  if(Python3_FOUND)
    add_test(NAME pictures_${library}
      COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/bad_pictures_test.py
              --program $<TARGET_FILE:sprites> --data ${PROJECT_SOURCE_DIR}/data ${library_args})
    # The script sets the sanitizer options itself (they differ per library).
    set_tests_properties(pictures_${library} PROPERTIES ENVIRONMENT SDL_AUDIODRIVER=dummy LABELS pictures TIMEOUT 600)
  endif()

  # SDL turns SIGTERM into SDL_QUIT, so the timeout ends the run the normal way (status 0)
  # after a few hundred frames; valgrind's own status says whether anything leaked or broke.
  if(VALGRIND AND NOT SPRITES_SANITIZE)
    set(valgrind_env SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy)
    if(library STREQUAL compat)
      list(APPEND valgrind_env "LD_LIBRARY_PATH=${SPRITES_COMPAT_SDL_DIR}")
    endif()
    add_test(NAME valgrind_${library}
      COMMAND timeout --preserve-status -s TERM 8
              ${VALGRIND} --error-exitcode=99 --leak-check=full --show-leak-kinds=definite
              --errors-for-leak-kinds=definite --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp
              $<TARGET_FILE:sprites>
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/data)
    set_tests_properties(valgrind_${library} PROPERTIES ENVIRONMENT "${valgrind_env}" LABELS valgrind TIMEOUT 120)
  endif()
endforeach()

if(SPRITES_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(fuzz_load_image fuzz_load_image.cpp)
    target_link_libraries(fuzz_load_image PRIVATE sprites_core)
    target_compile_options(fuzz_load_image PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_load_image PRIVATE -fsanitize=fuzzer)
    # Coverage of the program's own header check guides the fuzzer (SDL itself is not
    # instrumented, so its loader is explored by mutation alone).
    target_compile_options(sprites_core PRIVATE -fsanitize=fuzzer-no-link)
    # The fuzzer adds what it finds to the folder it is given: a copy, so the committed seeds
    # change only by hand.
    set(corpus_copy ${CMAKE_CURRENT_BINARY_DIR}/fuzz_corpus_run)
    add_test(NAME fuzz_load_image
      COMMAND sh -c "rm -rf \"$1\" && cp -r \"$2\" \"$1\" && exec \"$3\" -max_total_time=60 -rss_limit_mb=2048 -timeout=10 \"$1\""
              sh ${corpus_copy} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus $<TARGET_FILE:fuzz_load_image>
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(fuzz_load_image PROPERTIES ENVIRONMENT "${sanitizer_env}" LABELS fuzz TIMEOUT 180)
  else()
    message(WARNING "SPRITES_FUZZ needs clang (libFuzzer); the fuzzer is not built")
  endif()
endif()
