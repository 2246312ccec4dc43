# Shared by the toolchain-ARCH.cmake files: Debian's cross compiler for
# kv_triplet (crossbuild-essential-ARCH) and the target's libraries,
# installed as that architecture's multiarch packages (libncurses-dev:ARCH
# and so on) under /usr/lib/kv_triplet, where CMake looks for the compiler's
# triplet. Programs run at build time are the build machine's; the
# target's own (gtest_discover_tests lists the tests by running them) go
# through qemu, which binfmt_misc starts for them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${kv_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${kv_triplet}-g++)
# Debian's name of the target, for the tests that check what is made for it.
set(KV_DEB_ARCH ${kv_deb_arch} CACHE STRING "Debian's name of the architecture built for")
