# cmake --toolchain cmake/toolchain-ppc64el.cmake: a build for Debian's ppc64el.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(kv_triplet powerpc64le-linux-gnu)
set(kv_deb_arch ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
