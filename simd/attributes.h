// Function attributes shared by the module's vector code: forced inlining
// of kernel pieces and the calling convention of the exported transforms.
#pragma once

#include "korvan_img_filter.h"

// Kernel pieces that must merge into their caller so that the whole block
// stays in registers and every template choice folds away.
#define KORVAN_INLINE inline __attribute__((always_inline))

// Entry points of transform functions. On 32-bit Windows the stack is only
// 4-byte aligned on entry; functions that keep 128/256-bit values on the
// stack realign it themselves.
#if defined(_WIN32) && !defined(_WIN64)
#define KORVAN_ENTRY __attribute__((force_align_arg_pointer)) KORVAN_CDECL
#else
#define KORVAN_ENTRY KORVAN_CDECL
#endif
