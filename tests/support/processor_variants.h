// Which module variants this processor and operating system can run.
#pragma once

namespace korvan_test {

// True for a variant name ("avx1", "avx2", "avx512", "neon") whose instructions the
// processor has and whose vector registers the operating system saves;
// false for any other name.
bool processor_runs_variant(const char *variant);

}  // namespace korvan_test
