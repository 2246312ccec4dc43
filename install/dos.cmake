# The installer's DOS layer and doscmd, the command interpreter it runs.
add_library(kvdos STATIC ${CMAKE_CURRENT_SOURCE_DIR}/dos.cc ${CMAKE_CURRENT_SOURCE_DIR}/dospath.cc)
target_include_directories(kvdos PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kvdos PUBLIC kvcommon)


# doscmd: the command interpreter that COMSPEC names for the installer.
add_library(doscmdlib STATIC ${CMAKE_CURRENT_SOURCE_DIR}/doscmd.cc)
target_include_directories(doscmdlib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(doscmdlib PUBLIC kvdos kvcommon)
add_executable(doscmd ${CMAKE_CURRENT_SOURCE_DIR}/doscmd_main.cc)
target_link_libraries(doscmd doscmdlib)
install(TARGETS doscmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/doscmd.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(KV_TESTS)
  kv_e2e_test(doscmd_cases tests/e2e/doscmd_cases.py)
endif()

if(KV_TESTS)
  # The layer's tests also run the real interpreter through COMSPEC.
  add_executable(dos_tests ${CMAKE_CURRENT_SOURCE_DIR}/dos_test.cc)
  target_link_libraries(dos_tests kvdos GTest::gtest_main)
  target_compile_definitions(dos_tests PRIVATE DOSCMD_PATH="$<TARGET_FILE:doscmd>")
  add_dependencies(dos_tests doscmd)
  gtest_discover_tests(dos_tests)
endif()

# Any command line over a drive tree laid anew each time.
kv_fuzz_target(doscmd_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/doscmd_fuzz.cc LIBS doscmdlib)
