// Function attributes shared by the module's vector code: forced inlining
// of kernel pieces and the calling convention of the exported transforms.
#pragma once

#include "korvan_img_filter.h"

// Kernel pieces that must merge into their caller so that the whole block
// stays in registers and every template choice folds away.
#define KORVAN_INLINE inline __attribute__((always_inline))

// Around code that uses vector types as template arguments: those lose
// their may_alias attribute, which only matters for accesses through
// pointers to them, and every load and store of the kernels goes through
// the intrinsics, which alias anything. The warning is off between the
// two, and only there.
#define KORVAN_VECTOR_TEMPLATES_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wignored-attributes\"")
#define KORVAN_VECTOR_TEMPLATES_END _Pragma("GCC diagnostic pop")

// Entry points of transform functions. On 32-bit Windows the stack is only
// 4-byte aligned on entry; the module is built for that target with
// -mincoming-stack-boundary=2 (cmake/windows_module.cmake), so every
// function that keeps 16- or 32-byte values on the stack realigns its own
// frame, whichever way it is reached.
#define KORVAN_ENTRY KORVAN_CDECL
