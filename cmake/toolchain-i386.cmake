# cmake --toolchain cmake/toolchain-i386.cmake: a build for Debian's i386.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(kv_triplet i686-linux-gnu)
set(kv_deb_arch i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
