# The flags every target of the project's own is built with, as INTERFACE targets linked where
# they apply (so nothing has to undo a global setting):
#   sprites_warnings    -Wall -Wextra -Wpedantic -Wshadow -Wimplicit-fallthrough (MSVC: /W4),
#                       and -Werror with SPRITES_WERROR:
#                       every target written here, the test helpers among them
#   sprites_sanitizers  -fsanitize=SPRITES_SANITIZE with what its reports need: the program,
#                       its units and their tests; not the helpers that observe the program
#                       (x11_probe, trace_shim) nor the build's generators
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/options.cmake)

add_library(sprites_warnings INTERFACE)
if(MSVC)
  target_compile_options(sprites_warnings INTERFACE /W4 $<$<BOOL:${SPRITES_WERROR}>:/WX>)
else()
  target_compile_options(sprites_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wimplicit-fallthrough
                                                   $<$<BOOL:${SPRITES_WERROR}>:-Werror>)
endif()

add_library(sprites_sanitizers INTERFACE)
if(SPRITES_SANITIZE)
  target_compile_options(sprites_sanitizers INTERFACE
    -fsanitize=${SPRITES_SANITIZE} -g -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(sprites_sanitizers INTERFACE -fsanitize=${SPRITES_SANITIZE})
endif()
