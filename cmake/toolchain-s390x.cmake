# cmake --toolchain cmake/toolchain-s390x.cmake: a build for Debian's s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(kv_triplet s390x-linux-gnu)
set(kv_deb_arch s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
