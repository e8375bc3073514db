// Names the module variant whose kernels a single-thread benchmark program
// links, in the context block of every report it writes.
#include <benchmark/benchmark.h>

namespace {

const bool named = [] {
    benchmark::AddCustomContext("module_variant", KORVAN_BENCH_VARIANT);
    return true;
}();

}  // namespace
