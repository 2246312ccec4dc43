# cmake --toolchain cmake/toolchain-armel.cmake: a build for Debian's armel.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(kv_triplet arm-linux-gnueabi)
set(kv_deb_arch armel)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
