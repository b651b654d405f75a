# Black-box tests: the real program in a real X window, on a private Xvfb display.
# Two small helpers go with them: x11_probe (Xlib: close request, title, pixels) and
# trace_shim (LD_PRELOAD: records the calls the program makes, fails or feeds chosen ones).
find_package(X11)
find_package(Python3 COMPONENTS Interpreter)

if(NOT X11_FOUND OR NOT Python3_Interpreter_FOUND)
  message(WARNING "The window tests need libX11's headers (Debian: libx11-dev) and python3; not added")
else()
  add_executable(x11_probe ${CMAKE_CURRENT_SOURCE_DIR}/x11_probe.cpp)
  target_link_libraries(x11_probe PRIVATE X11::X11)

  add_library(trace_shim MODULE ${CMAKE_CURRENT_SOURCE_DIR}/trace_shim.cpp)
  target_link_libraries(trace_shim PRIVATE ${CMAKE_DL_LIBS})
  # SDL's types and declarations only: the shim finds SDL's functions in the process at run time.
  target_include_directories(trace_shim PRIVATE $<TARGET_PROPERTY:SDL::SDL,INTERFACE_INCLUDE_DIRECTORIES>)
  set_target_properties(trace_shim PROPERTIES PREFIX "")

  # The helpers are instruments, not under test: no sanitizer runtime in them, so a leak in
  # Xlib cannot fail a probe and the preloaded shim does not need the sanitizer loaded first.
  if(SPRITES_SANITIZE)
    foreach(helper x11_probe trace_shim)
      target_compile_options(${helper} PRIVATE -fno-sanitize=all)
      target_link_options(${helper} PRIVATE -fno-sanitize=all)
    endforeach()
  endif()

  set(window_test_command
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/window_test.py
    --program $<TARGET_FILE:sprites>
    --data ${PROJECT_SOURCE_DIR}/data
    --probe $<TARGET_FILE:x11_probe>
    --shim $<TARGET_FILE:trace_shim>)
  if(SPRITES_SANITIZE)
    list(APPEND window_test_command --sanitized)
  endif()
  # window_test.py exits with 77 when Xvfb is not installed.
  set(window_test_properties LABELS window SKIP_RETURN_CODE 77 TIMEOUT 120)
  set(window_test_environment SDL_AUDIODRIVER=dummy)
  if(SPRITES_SANITIZE MATCHES "address")
    # libX11 and libdbus leave allocations behind at exit, which would turn every clean exit
    # into status 1 (the unit tests check the program's own leaks); and the preloaded shim
    # comes before the sanitizer runtime in the library list.
    list(APPEND window_test_environment "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0")
  endif()
  if(SPRITES_SANITIZE MATCHES "thread")
    # What both SDL libraries report among their own threads; see the file.
    list(APPEND window_test_environment "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp")
  endif()

  add_test(NAME window COMMAND ${window_test_command})
  set_tests_properties(window PROPERTIES ${window_test_properties}
    ENVIRONMENT "${window_test_environment}")

  # The same binary against the other SDL 1.2 implementation (sdl12-compat over SDL2), where
  # its own folder exists (see sdl_libraries.cmake).
  include(${CMAKE_CURRENT_LIST_DIR}/sdl_libraries.cmake)
  if(compat IN_LIST sdl_libraries)
    add_test(NAME window_compat_runtime COMMAND ${window_test_command} --expect-library ${SPRITES_COMPAT_SDL_DIR})
    set_tests_properties(window_compat_runtime PROPERTIES ${window_test_properties}
      ENVIRONMENT "${window_test_environment};LD_LIBRARY_PATH=${SPRITES_COMPAT_SDL_DIR}")
  endif()
endif()
