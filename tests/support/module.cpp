#include "tests/support/module.h"

#include <stdio.h>
#include <stdlib.h>

#include "host/korvan_host.h"
#include "tests/support/processor_variants.h"

#ifndef KORVAN_MODULE_FILE
#define KORVAN_MODULE_FILE "korvan_img_filter_dll_avx1.dll"
#endif

namespace korvan_test {

namespace {

#ifdef KORVAN_MODULE_VARIANT
// The program links the kernels of one variant: on a processor without
// them it reports itself skipped (exit status 77) before any test runs.
[[maybe_unused]] const bool variant_runs = [] {
    if (!processor_runs_variant(KORVAN_MODULE_VARIANT)) {
        fprintf(stderr, "skipped: this processor cannot run the %s variant\n", KORVAN_MODULE_VARIANT);
        exit(77);
    }
    return true;
}();
#endif

// Loaded through the host library, as every host does. A file name without
// a folder is taken from the folder of the program on Windows, so the DLL
// is the one built beside it whatever the current folder is.
const korvan_host::module &loaded() {
    static const korvan_host::module m = [] {
        const char *path = getenv("KORVAN_MODULE");
        if (path == nullptr || *path == '\0') path = KORVAN_MODULE_FILE;
        korvan_host::module mod;
        const korvan_host::status s = mod.load(path);
        if (!s.ok()) {
            fprintf(stderr, "%s\n", s.message().c_str());
            abort();
        }
        return mod;
    }();
    return m;
}

}  // namespace

void *module_symbol(const char *name) { return loaded().symbol(name); }

void *module_symbol_by_ordinal(unsigned ordinal) { return loaded().symbol_by_ordinal(ordinal); }

const host_module &module() {
    static const host_module m{loaded().get_function_address(), loaded().functions()};
    return m;
}

transform_selector selector(int slot) { return KORVAN_SELECTOR(&module().list, slot); }

}  // namespace korvan_test
