// The vector intrinsics the kernels are written in. x86 builds take the
// compiler's own; other processors (AArch64) take SIMDe's portable versions
// of the same names, which compile to the target's vector instructions
// (NEON) with the results the x86 instructions give, bit for bit.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx.h>
#endif
