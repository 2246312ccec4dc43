# cmake --toolchain cmake/toolchain-riscv64.cmake: a build for Debian's riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(kv_triplet riscv64-linux-gnu)
set(kv_deb_arch riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
