# Cross build for 64-bit ARM Linux with Debian's cross compiler (package
# g++-aarch64-linux-gnu); programs and tests run under qemu-aarch64 (package
# qemu-user), named here, with the target's runtime from Debian's cross
# packages, so nothing depends on binfmt registration:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KORVAN_CROSS_TRIPLET aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${KORVAN_CROSS_TRIPLET}-gcc-12 ${KORVAN_CROSS_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVAN_CROSS_TRIPLET}-g++-12 ${KORVAN_CROSS_TRIPLET}-g++)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "no ${KORVAN_CROSS_TRIPLET} compiler (scripts/install-deps.sh aarch64)")
endif()
# The target's binutils: the module checks disassemble and list AArch64 code.
find_program(CMAKE_OBJDUMP NAMES ${KORVAN_CROSS_TRIPLET}-objdump)
find_program(CMAKE_NM NAMES ${KORVAN_CROSS_TRIPLET}-nm)
find_program(CMAKE_READELF NAMES ${KORVAN_CROSS_TRIPLET}-readelf)

# Headers and libraries of the target: the cross compiler's own tree and
# Debian's multiarch folders of :arm64 packages; programs of the build machine.
set(KORVAN_CROSS_SYSROOT /usr/${KORVAN_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH ${KORVAN_CROSS_SYSROOT})
set(CMAKE_LIBRARY_ARCHITECTURE ${KORVAN_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config answers for the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KORVAN_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The C and C++ runtimes come first from the cross compiler's tree, which
# matches its dynamic loader (the C library of a multiarch :arm64 package
# may be a newer build, and a loader runs only with its own C library); the
# libraries of the :arm64 packages come from their multiarch folder.
find_program(KORVAN_QEMU NAMES qemu-${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
if(KORVAN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVAN_QEMU} -L ${KORVAN_CROSS_SYSROOT}
    -E LD_LIBRARY_PATH=${KORVAN_CROSS_SYSROOT}/lib:/usr/lib/${KORVAN_CROSS_TRIPLET})
endif()

# The benchmarks need Google Benchmark, which has no build for the target
# here; of bench/ only the instruction-count driver is built.
