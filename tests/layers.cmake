# sprites_layer_missing(TEST LABEL WHAT...): a test layer whose tools are missing is still
# registered, as a test that reports itself skipped and names what is missing, so that
# ctest's summary shows it instead of "100% tests passed" over the unit tests alone. Under
# CI=true a missing layer is an error: CI installs everything.
include_guard(GLOBAL)

function(sprites_layer_missing test label)
  list(JOIN ARGN ", " what)
  if("$ENV{CI}" STREQUAL "true")
    message(FATAL_ERROR "The ${label} tests need ${what} (CI=true: every layer must run)")
  endif()
  message(WARNING "The ${label} tests need ${what}: ${test} is registered as skipped")
  add_test(NAME ${test} COMMAND sh -c "echo 'skipped: ${test} needs ${what}' >&2; exit 77")
  set_tests_properties(${test} PROPERTIES LABELS ${label} SKIP_RETURN_CODE 77)
endfunction()
