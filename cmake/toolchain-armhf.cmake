# cmake --toolchain cmake/toolchain-armhf.cmake: a build for Debian's armhf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(kv_triplet arm-linux-gnueabihf)
set(kv_deb_arch armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
