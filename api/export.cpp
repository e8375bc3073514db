// The module's single export and the function list it hands out.
#include "api/selectors.h"
#include "formats/formats.h"

#if defined(_WIN32)
#define KORVAN_EXPORT __declspec(dllexport)
#else
#define KORVAN_EXPORT __attribute__((visibility("default")))
#endif

namespace korvan {

namespace {

// Written out whole by every call; slots without an offer stay null.
constexpr func_list the_func_list = {
    KORVAN_FUNC_LIST_HEADER,
    {
        &select_demosaic_hq,    // 1
        &select_demosaic_fast,  // 2
        &select_plane_filter,   // 3
        nullptr,                // 4
        nullptr,                // 5
        &select_yuv_to_rgb,     // 6
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,  // 7..14
    },
};

func_list *KORVAN_CDECL get_func_list(func_list *list) {
    *list = the_func_list;
    return list;
}

// Exact, case-sensitive comparison up to and including the terminator.
bool names_equal(const char *a, const char *b) {
    for (;; ++a, ++b) {
        if (*a != *b) return false;
        if (*a == '\0') return true;
    }
}

}  // namespace

}  // namespace korvan

extern "C" KORVAN_EXPORT void *KORVAN_CDECL korvan_img_filter_get_function_address(const char *name) {
    // A null name is answered like any unknown name.
    if (name == nullptr || !korvan::names_equal(name, "get_func_list")) return nullptr;
    return reinterpret_cast<void *>(&korvan::get_func_list);
}
