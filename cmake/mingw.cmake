# The Windows cross builds with Debian's mingw-w64, tests run under Wine;
# included by mingw-i686.cmake and mingw-x86_64.cmake, which set
# CMAKE_SYSTEM_PROCESSOR and KORVAN_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model, so that tests may use std::thread; the test
# programs link everything statically, and the module uses no threads, so
# neither depends on the winpthread DLL.
find_program(CMAKE_C_COMPILER NAMES ${KORVAN_MINGW_TRIPLET}-gcc-posix ${KORVAN_MINGW_TRIPLET}-gcc)
find_program(CMAKE_CXX_COMPILER NAMES ${KORVAN_MINGW_TRIPLET}-g++-posix ${KORVAN_MINGW_TRIPLET}-g++)
if(NOT CMAKE_C_COMPILER OR NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR "no ${KORVAN_MINGW_TRIPLET} compiler (scripts/install-deps.sh windows)")
endif()
find_program(CMAKE_RC_COMPILER NAMES ${KORVAN_MINGW_TRIPLET}-windres)
find_program(CMAKE_OBJDUMP NAMES ${KORVAN_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVAN_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (CTest prefixes every test command with it).
if(NOT CMAKE_DISABLE_FIND_PACKAGE_Wine)
  find_program(KORVAN_WINE NAMES wine)
endif()
if(KORVAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVAN_WINE})
endif()

# Only the module and its tests cross-build: the benchmarks and the
# command-line program need host libraries (Google Benchmark, libpng).
set(KORVAN_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks")
set(KORVAN_BUILD_TOOLS OFF CACHE BOOL "Build the korvan-filter program")
