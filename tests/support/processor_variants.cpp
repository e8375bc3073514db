#include "tests/support/processor_variants.h"

#include <string.h>

namespace korvan_test {

bool processor_runs_variant(const char *variant) {
    // The compiler's processor model counts a vector extension as present
    // only when the operating system saves its registers (XGETBV).
    __builtin_cpu_init();
    if (strcmp(variant, "avx1") == 0) return __builtin_cpu_supports("avx");
    if (strcmp(variant, "avx2") == 0) return __builtin_cpu_supports("avx2");
    if (strcmp(variant, "avx512") == 0)
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    return false;
}

}  // namespace korvan_test
