#include "tests/support/module.h"

#include <stdio.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#ifndef KORVAN_MODULE_FILE
#define KORVAN_MODULE_FILE "korvan_img_filter_dll_avx1.dll"
#endif

namespace korvan_test {

namespace {

void *module_handle() {
    static void *handle = [] {
        const char *path = getenv("KORVAN_MODULE");
        if (path == nullptr || *path == '\0') path = KORVAN_MODULE_FILE;
#if defined(_WIN32)
        void *h = reinterpret_cast<void *>(LoadLibraryA(path));
#else
        void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
        if (h == nullptr) {
            fprintf(stderr, "cannot load module %s\n", path);
            abort();
        }
        return h;
    }();
    return handle;
}

}  // namespace

void *module_symbol(const char *name) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(module_handle()), name));
#else
    return dlsym(module_handle(), name);
#endif
}

const host_module &module() {
    static host_module m = [] {
        host_module h;
        h.get_function_address =
            reinterpret_cast<korvan_get_function_address_fn>(module_symbol(KORVAN_EXPORT_NAME));
        if (h.get_function_address == nullptr) {
            fprintf(stderr, "module has no %s\n", KORVAN_EXPORT_NAME);
            abort();
        }
        auto get_list = reinterpret_cast<get_func_list_fn>(h.get_function_address("get_func_list"));
        if (get_list == nullptr) {
            fprintf(stderr, "module does not answer get_func_list\n");
            abort();
        }
        get_list(&h.list);
        return h;
    }();
    return m;
}

transform_selector selector(int slot) { return KORVAN_SELECTOR(&module().list, slot); }

}  // namespace korvan_test
