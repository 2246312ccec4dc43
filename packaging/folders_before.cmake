# Run by cmake --install before it puts any file in place: which folders
# of the prefix are there already, so that the list of what the install
# made (and uninstall may remove) holds only the others. KV_ROOTS are the
# folders, below the prefix, that the files go into; each one's parents
# are looked at, and every folder below it. A staged install (DESTDIR)
# puts nothing in place.
cmake_policy(VERSION 3.20)
if("$ENV{DESTDIR}" STREQUAL "")
  get_filename_component(kv_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  set(kv_folders_looked)
  set(kv_folders_before)
  set(kv_folders_roots)
  foreach(root ${KV_ROOTS})
    set(folder "${kv_prefix}/${root}")
    list(APPEND kv_folders_roots "${folder}")
    while(NOT folder STREQUAL kv_prefix)
      list(APPEND kv_folders_looked "${folder}")
      if(IS_DIRECTORY "${folder}")
        list(APPEND kv_folders_before "${folder}")
      endif()
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
    # find, not file(GLOB): a prefix may hold a pattern's characters.
    if(IS_DIRECTORY "${kv_prefix}/${root}")
      execute_process(COMMAND find "${kv_prefix}/${root}" -mindepth 1 -type d
                      OUTPUT_VARIABLE below ERROR_QUIET)
      string(REPLACE "\n" ";" below "${below}")
      list(APPEND kv_folders_before ${below})
    endif()
  endforeach()
endif()
