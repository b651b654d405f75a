# Which SDL 1.2 libraries the program's tests run against. Included by sprites_add_layer_test
# (tests/layers.cmake) for its COMPAT twins, by the picture layer, and by the unit layer (which
# builds its tests once more against the other library, unpacked: tests/unit/other_sdl.sh);
# sets linked_sdl_is_compat (the build links to sdl12-compat over SDL2) and sdl_libraries, a list of:
#   linked   the SDL 1.2 the build links to (always)
#   compat   sdl12-compat's runtime kept in a folder of its own, run by the same binary through
#            LD_LIBRARY_PATH: Debian 12's libsdl1.2-compat, beside the original library. Only
#            where that folder holds a library: on Debian 13 libsdl1.2-dev is the compat
#            library itself and there is no such folder, so the tests run once, on the linked
#            library. (On Debian 12 with libsdl1.2-compat-dev the linked library is that very
#            file, and the compat runs repeat the linked ones on it.)
# No include guard: cheap and idempotent, included again wherever the variables are wanted
# (sprites_add_layer_test includes it in its own scope).

# SPRITES_COMPAT_SDL_DIR (cmake/options.cmake) is that folder.

# The shared SDL 1.2 library the build links to, as a real file (for the record): from
# FindSDL's list, or from pkg-config's full paths.
set(linked_sdl_real "")
foreach(item IN LISTS SDL_LIBRARY SDL12_LINK_LIBRARIES)
  if(item MATCHES "/libSDL(-1\\.2)?\\.so" AND EXISTS "${item}")
    get_filename_component(linked_sdl_real "${item}" REALPATH)
    break()
  endif()
endforeach()

# sdl12-compat numbers its releases from 1.2.50 on; the original library ended at 1.2.15.
set(linked_sdl_version "${SDL_VERSION_STRING}${SDL12_VERSION}")
set(linked_sdl_is_compat FALSE)
if(linked_sdl_version VERSION_GREATER_EQUAL 1.2.50)
  set(linked_sdl_is_compat TRUE)
endif()

set(sdl_libraries linked)
set(compat_sdl "${SPRITES_COMPAT_SDL_DIR}/libSDL-1.2.so.0")
if(EXISTS "${compat_sdl}")
  get_filename_component(compat_sdl_real "${compat_sdl}" REALPATH)
  list(APPEND sdl_libraries compat)
  set(sdl_libraries_note "${linked_sdl_real} (linked, ${linked_sdl_version}) and ${compat_sdl_real} (compat runtime)")
else()
  set(sdl_libraries_note "${linked_sdl_real} (linked, ${linked_sdl_version}; no compat runtime in ${SPRITES_COMPAT_SDL_DIR})")
endif()
# Each layer that includes this file gets the variables; the note is printed once.
get_property(sdl_libraries_noted GLOBAL PROPERTY sprites_sdl_libraries_noted)
if(NOT sdl_libraries_noted)
  message(STATUS "SDL 1.2 for the tests: ${sdl_libraries_note}")
  set_property(GLOBAL PROPERTY sprites_sdl_libraries_noted TRUE)
endif()
