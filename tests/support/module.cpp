#include "tests/support/module.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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

#if defined(_WIN32)
// A file name without a folder is taken from the folder of the program, so
// the DLL is the one built beside it whatever the current folder is.
std::string beside_program(const char *file) {
    if (strpbrk(file, "/\\:") != nullptr) return file;
    char exe[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return file;
    std::string dir(exe, n);
    size_t slash = dir.find_last_of("/\\");
    return slash == std::string::npos ? std::string(file) : dir.substr(0, slash + 1) + file;
}
#endif

void *module_handle() {
    static void *handle = [] {
        const char *path = getenv("KORVAN_MODULE");
        if (path == nullptr || *path == '\0') path = KORVAN_MODULE_FILE;
#if defined(_WIN32)
        // No error dialog for a DLL that cannot be loaded: report and stop.
        SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        const std::string file = beside_program(path);
        path = file.c_str();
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

void *module_symbol_by_ordinal(unsigned ordinal) {
#if defined(_WIN32)
    return reinterpret_cast<void *>(
        GetProcAddress(static_cast<HMODULE>(module_handle()), MAKEINTRESOURCEA(ordinal)));
#else
    (void)ordinal;
    return nullptr;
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
