#include "host/korvan_host.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace korvan_host {

#if defined(__x86_64__) || defined(__i386__)

namespace {

// Extended control register 0: the register state the operating system
// saves. Written as bytes so that no compiler option for XSAVE is needed.
uint64_t read_xcr0() {
    uint32_t eax, edx;
    __asm__ __volatile__(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return uint64_t(edx) << 32 | eax;
}

constexpr uint64_t xmm_ymm_state = 0x6;     // bits 1 (SSE) and 2 (AVX)
constexpr uint64_t avx512_state = 0xe0;     // bits 5 (opmask), 6 and 7 (ZMM)

}  // namespace

cpu_support detect_cpu_support() {
    cpu_support cpu;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return cpu;
    const bool osxsave = ecx & (1u << 27), avx = ecx & (1u << 28);
    if (!osxsave || !avx) return cpu;
    const uint64_t xcr0 = read_xcr0();
    if ((xcr0 & xmm_ymm_state) != xmm_ymm_state) return cpu;
    cpu.avx = true;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return cpu;
    cpu.avx2 = ebx & (1u << 5);
    const unsigned avx512_f = 1u << 16, avx512_dq = 1u << 17, avx512_bw = 1u << 30, avx512_vl = 1u << 31;
    const unsigned avx512_all = avx512_f | avx512_dq | avx512_bw | avx512_vl;
    cpu.avx512 = cpu.avx2 && (ebx & avx512_all) == avx512_all && (xcr0 & avx512_state) == avx512_state;
    return cpu;
}

#else

cpu_support detect_cpu_support() {
    cpu_support cpu;
#if defined(__aarch64__)
    cpu.neon = true;
#endif
    return cpu;
}

#endif

}  // namespace korvan_host
