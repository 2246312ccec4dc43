# The installer flow, the program, its five distribution disks and tests.
add_library(kvinstaller STATIC ${CMAKE_CURRENT_SOURCE_DIR}/installer.cc)
target_include_directories(kvinstaller PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kvinstaller PUBLIC kvwindow kvdos)

# "install" is a name CMake keeps for itself, so the target has another.
add_executable(installer ${CMAKE_CURRENT_SOURCE_DIR}/install_main.cc)
target_link_libraries(installer kvinstaller)
set_target_properties(installer PROPERTIES OUTPUT_NAME install)

# The disks are laid out once every directory has been read, so that the
# configuration program goes on disk 1 whenever some directory builds it.
function(kv_lay_out_disks source binary)
  set(disks ${binary}/disks)
  file(GLOB_RECURSE disk_sources CONFIGURE_DEPENDS ${source}/install/disks/*)
  file(GLOB sample_files CONFIGURE_DEPENDS ${source}/examples/*.plt ${source}/examples/*.pic)
  set(programs kvdp kvps kvpjet)
  if(TARGET kvcfg)
    list(APPEND programs kvcfg)
  endif()
  set(copy_programs)
  foreach(program ${programs})
    list(APPEND copy_programs COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${program}> ${disks}/disk1/)
  endforeach()
  add_custom_command(
    OUTPUT ${binary}/disks.stamp
    # Start afresh so that a file dropped from the sources leaves its disk.
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${disks}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${source}/install/disks ${disks}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${disks}/disk5
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:installer> ${disks}/disk1/INSTALL.EXE
    ${copy_programs}
    COMMAND ${CMAKE_COMMAND} -E copy ${sample_files} ${disks}/disk5/
    COMMAND ${CMAKE_COMMAND} -E copy ${source}/install/insert-disk ${binary}/insert-disk
    COMMAND ${CMAKE_COMMAND} -E touch ${binary}/disks.stamp
    DEPENDS ${disk_sources} ${sample_files} ${source}/install/insert-disk installer ${programs}
    COMMENT "Laying out the distribution disks in ${disks}"
    VERBATIM)
  add_custom_target(disks ALL DEPENDS ${binary}/disks.stamp)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR}
               CALL kv_lay_out_disks ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})

# No program named install on PATH, where it would hide install(1): the
# installer lives on its disk 1, and the disks with the script that
# changes them under the data directory.
install(DIRECTORY ${CMAKE_BINARY_DIR}/disks/ DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvane/disks
        USE_SOURCE_PERMISSIONS)
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/insert-disk DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvane)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/kvinstall.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(KV_TESTS)
  add_executable(installer_tests ${CMAKE_CURRENT_SOURCE_DIR}/installer_test.cc)
  target_link_libraries(installer_tests kvinstaller GTest::gtest_main)
  gtest_discover_tests(installer_tests TEST_PREFIX "installer.")
  kv_e2e_test(install_pty tests/e2e/install_pty.py)
endif()
