# Compile and link setup of a Windows module, 32-bit or 64-bit (included by
# the top CMakeLists.txt for each variant, with ${objs} and ${module} set).

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # A host built by another compiler calls in with only 4-byte stack
  # alignment. This flag is the module's one stack-realignment mechanism:
  # every function assumes no more than 4 bytes on entry and realigns its
  # own frame when it keeps 16- or 32-byte values on the stack (GCC spills
  # AVX registers there), so entry points, selectors and inner functions
  # alike are safe however they are reached. tests/misaligned_stack_test.cpp
  # calls every function the module hands out from each 4-byte misalignment.
  target_compile_options(${objs} PRIVATE -mincoming-stack-boundary=2)
else()
  # 64-bit callers align the stack to 16 bytes, and GCC does not realign
  # frames beyond that on 64-bit Windows for the 32-byte AVX values it
  # spills, so such a slot may sit at any 16-byte boundary. The assembler
  # writes each aligned vector move as its unaligned form (as fast on
  # aligned data, correct on the rest); Debian's compiler already emits
  # only those, others may not.
  target_compile_options(${objs} PRIVATE -Wa,-muse-unaligned-vector-move)
endif()

# Exactly one export, undecorated, at ordinal 1 (the .def file), and no DLL
# beyond the system's: libgcc's few helpers are linked in, the C++ runtime is
# never linked (the module is linked as C), and the C runtime is msvcrt.dll.
target_sources(${module} PRIVATE ${CMAKE_SOURCE_DIR}/api/exports.def)
target_link_options(${module} PRIVATE
  -static-libgcc -Wl,--no-undefined -Wl,--nxcompat -Wl,--dynamicbase)
