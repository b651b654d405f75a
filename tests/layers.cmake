# sprites_add_layer_test(NAME name LABEL label TIMEOUT seconds
#                        [SANITIZERS IN_PROCESS | BLACK_BOX | SCRIPT]
#                        [COMPAT [COMPAT_ARGS arg...]] [DRIVER_FLAGS SANITIZED EMULATED]
#                        [ENVIRONMENT var=value...] [WORKING_DIRECTORY dir]
#                        [PROPERTIES property value...]
#                        COMMAND command arg...)
# Every layer's tests are registered through this, so that each says only what is its own:
#   LABEL        the layer, for ctest -L (a test preset picks its layers by these)
#   TIMEOUT      the hang guard on this machine, multiplied by SPRITES_TIMEOUT_MULTIPLIER
#                (the emulated preset's, for qemu-user)
#   SANITIZERS   in a sanitizer build (SPRITES_SANITIZE), the runtime's settings:
#                IN_PROCESS (the default) the tests are the program's own units, leaks checked;
#                BLACK_BOX  the program is run from outside, as an X client with the shim
#                           preloaded: libX11 and libdbus leave allocations behind at exit (the
#                           unit tests check the program's own), and the shim comes before the
#                           sanitizer runtime in the library list;
#                SCRIPT     the test's script sets them itself
#   COMPAT       also NAME_compat: the same command (and COMPAT_ARGS) run on sdl12-compat's
#                runtime through LD_LIBRARY_PATH, where its folder holds one (sdl_libraries.cmake)
#   DRIVER_FLAGS which of the build's kinds the test's driver is told of, after COMMAND:
#                SANITIZED  --sanitized in a sanitizer build (SPRITES_SANITIZE);
#                EMULATED   --user-mode-emulation under qemu-user (SPRITES_USER_EMULATION)
#   ENVIRONMENT  more of the test's environment; SDL_AUDIODRIVER=dummy is every test's
#   PROPERTIES   more test properties (FIXTURES_REQUIRED, say)
#
# sprites_x_layer_missing(OUT): sets OUT to what the layers that run the program in a real X
# window (window, pictures) lack: the helpers (tests/helpers), python3 (the caller's
# find_package(Python3)), Xvfb, xdotool and xwininfo. Empty when all are there.
#
# sprites_layer_missing(TEST LABEL WHAT...): a test layer whose tools are missing is still
# registered, as a test that reports itself skipped and names what is missing, so that
# ctest's summary shows it instead of "100% tests passed" over the unit tests alone. Under
# CI=true a missing layer is an error: CI installs everything.
include_guard(GLOBAL)

function(sprites_x_layer_missing out)
  set(missing ${sprites_helpers_missing})
  if(NOT Python3_Interpreter_FOUND)
    list(APPEND missing "python3")
  endif()
  foreach(tool Xvfb:xvfb xdotool:xdotool xwininfo:x11-utils)
    string(REPLACE ":" ";" tool "${tool}")
    list(GET tool 0 program)
    list(GET tool 1 package)
    find_program(SPRITES_${program} ${program})
    if(NOT SPRITES_${program})
      list(APPEND missing "${program} (${package})")
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()

function(sprites_layer_missing test label)
  list(JOIN ARGN ", " what)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "The ${label} tests need ${what} (CI=true: every layer must run)")
  endif()
  # The test's name carries the packages to install, so that ctest's own list of the tests that
  # did not run says what is missing ("window, needs libxres-dev xvfb (Skipped)").
  set(packages "")
  foreach(item IN LISTS ARGN)
    if(item MATCHES "\\(([^)]+)\\)$")
      list(APPEND packages "${CMAKE_MATCH_1}")
    else()
      list(APPEND packages "${item}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  list(JOIN packages " " packages)
  set(name "${test}, needs ${packages}")
  message(WARNING "The ${label} tests need ${what}: registered as the skipped test '${name}'")
  # The reason is the shell's $0, a word of its own: no quoting can break it.
  add_test(NAME "${name}" COMMAND sh -c [[echo "$0" >&2; exit 77]] "skipped: ${test} needs ${what}")
  set_tests_properties("${name}" PROPERTIES LABELS ${label} SKIP_RETURN_CODE 77)
endfunction()

function(sprites_add_layer_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "COMPAT" "NAME;LABEL;TIMEOUT;SANITIZERS;WORKING_DIRECTORY"
                        "COMMAND;COMPAT_ARGS;ENVIRONMENT;PROPERTIES;DRIVER_FLAGS")
  if(NOT arg_NAME OR NOT arg_LABEL OR NOT arg_TIMEOUT OR NOT arg_COMMAND OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sprites_add_layer_test: NAME, LABEL, TIMEOUT and COMMAND are needed "
                        "(unknown: '${arg_UNPARSED_ARGUMENTS}')")
  endif()
  if(NOT arg_SANITIZERS)
    set(arg_SANITIZERS IN_PROCESS)
  endif()
  math(EXPR timeout "${arg_TIMEOUT} * ${SPRITES_TIMEOUT_MULTIPLIER}")
  if(SPRITES_SANITIZE AND SANITIZED IN_LIST arg_DRIVER_FLAGS)
    list(APPEND arg_COMMAND --sanitized)
  endif()
  if(SPRITES_USER_EMULATION AND EMULATED IN_LIST arg_DRIVER_FLAGS)
    list(APPEND arg_COMMAND --user-mode-emulation)
  endif()

  set(test_environment SDL_AUDIODRIVER=dummy ${arg_ENVIRONMENT})
  if(SPRITES_SANITIZE AND NOT arg_SANITIZERS STREQUAL "SCRIPT")
    if(SPRITES_SANITIZE MATCHES "address" AND arg_SANITIZERS STREQUAL "BLACK_BOX")
      list(APPEND test_environment "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")
    endif()
    if(SPRITES_SANITIZE MATCHES "thread")
      # What both SDL libraries report among their own threads; see the file.
      list(APPEND test_environment "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
    endif()
  endif()
  set(directory "")
  if(arg_WORKING_DIRECTORY)
    set(directory WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  endif()

  set(names ${arg_NAME})
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} ${directory})
  set_tests_properties(${arg_NAME} PROPERTIES ENVIRONMENT "${test_environment}")
  if(arg_COMPAT)
    include(${PROJECT_SOURCE_DIR}/tests/sdl_libraries.cmake)
    if(compat IN_LIST sdl_libraries)
      add_test(NAME ${arg_NAME}_compat COMMAND ${arg_COMMAND} ${arg_COMPAT_ARGS} ${directory})
      set_tests_properties(${arg_NAME}_compat PROPERTIES
                           ENVIRONMENT "${test_environment};LD_LIBRARY_PATH=${SPRITES_COMPAT_SDL_DIR}")
      list(APPEND names ${arg_NAME}_compat)
    endif()
  endif()
  set_tests_properties(${names} PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${timeout} ${arg_PROPERTIES})
endfunction()
