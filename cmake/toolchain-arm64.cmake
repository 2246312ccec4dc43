# cmake --toolchain cmake/toolchain-arm64.cmake: a build for Debian's arm64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(kv_triplet aarch64-linux-gnu)
set(kv_deb_arch arm64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
