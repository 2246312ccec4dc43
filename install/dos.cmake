# The installer's DOS layer and doscmd, the command interpreter it runs.
add_library(kvdos STATIC ${CMAKE_CURRENT_SOURCE_DIR}/dos.cc ${CMAKE_CURRENT_SOURCE_DIR}/dospath.cc)
target_include_directories(kvdos PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

if(KV_TESTS)
  add_executable(dos_tests ${CMAKE_CURRENT_SOURCE_DIR}/dos_test.cc)
  target_link_libraries(dos_tests kvdos GTest::gtest_main)
  gtest_discover_tests(dos_tests)
endif()
