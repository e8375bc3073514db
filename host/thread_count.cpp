#include <thread>

#include "host/korvan_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <sched.h>
#endif

namespace korvan_host {

namespace {

// CPUs the process may run on, or 0 when the system does not say.
unsigned affinity_cpus() {
#if defined(_WIN32)
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 0;
    unsigned n = 0;
    for (; process_mask != 0; process_mask &= process_mask - 1) ++n;
    return n;
#elif defined(__linux__)
    // A set of the default size first; machines with more CPUs than it holds
    // need a larger one.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (set == nullptr) return 0;
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(bytes, set);
        const int rc = sched_getaffinity(0, bytes, set);
        const unsigned n = rc == 0 ? unsigned(CPU_COUNT_S(bytes, set)) : 0;
        CPU_FREE(set);
        if (rc == 0) return n;
        if (errno != EINVAL) return 0;
    }
    return 0;
#else
    return 0;
#endif
}

}  // namespace

unsigned hardware_threads() {
    const unsigned allowed = affinity_cpus();
    if (allowed > 0) return allowed;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace korvan_host
