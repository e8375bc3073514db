#include "tests/support/module.h"

#include <stdio.h>
#include <stdlib.h>

#include "host/korvan_host.h"

#ifndef KORVAN_MODULE_FILE
#define KORVAN_MODULE_FILE "korvan_img_filter_dll_avx1.dll"
#endif

namespace korvan_test {

namespace {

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
