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
