# The window kit on ncurses and the installer's screen routines.
find_package(Curses REQUIRED)

add_library(kvwindow STATIC window.cc screen.cc)
target_include_directories(kvwindow PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(kvwindow PRIVATE ${CURSES_INCLUDE_DIRS})
target_link_libraries(kvwindow PUBLIC ${CURSES_LIBRARIES})

if(KV_TESTS)
  # Drives the kit on a real terminal for the pseudo-terminal tests.
  add_executable(window_probe window_probe.cc)
  target_link_libraries(window_probe kvwindow)
  kv_e2e_test(window_pty tests/e2e/window_pty.py)
endif()
