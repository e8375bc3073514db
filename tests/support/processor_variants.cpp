/*
 * Detects the processor's features on each call, finds the variant by comparing names and lets the
 * host code decide whether it runs.
 */
#include "tests/support/processor_variants.h"

#include <string.h>

#include "host/korvan_host.h"

namespace korvan_test {

bool processor_runs_variant(const char *variant) {
    const korvan_host::cpu_support cpu = korvan_host::detect_cpu_support();
    for (korvan_host::variant v : korvan_host::all_variants)
        if (strcmp(korvan_host::variant_name(v), variant) == 0) return korvan_host::cpu_runs(cpu, v);
    return false;
}

}  // namespace korvan_test
