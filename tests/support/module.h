// Loads the built module by path, as a host does, and reaches everything
// through its single export.
#pragma once

#include "korvan_img_filter.h"

namespace korvan_test {

struct host_module {
    korvan_get_function_address_fn get_function_address = nullptr;
    func_list list{};
};

// The module, loaded once per process: from $KORVAN_MODULE when set,
// otherwise from the path the build recorded.
const host_module &module();

transform_selector selector(int slot);

// Looks up a symbol other than the export (expected to fail).
void *module_symbol(const char *name);

// Windows DLLs also export by number: the address exported at this ordinal.
// Null on targets whose modules have no ordinals.
void *module_symbol_by_ordinal(unsigned ordinal);
constexpr bool modules_have_ordinals =
#if defined(_WIN32)
    true;
#else
    false;
#endif

template <typename Fn>
Fn select(int slot, uint32_t dst_fourcc, uint32_t src_fourcc, int32_t width, int32_t height) {
    img_type dst{dst_fourcc, width, height, 0};
    img_type src{src_fourcc, width, height, 0};
    return reinterpret_cast<Fn>(selector(slot)(dst, src));
}

}  // namespace korvan_test
