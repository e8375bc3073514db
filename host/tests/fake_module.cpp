// Stand-ins for the filter module that break one step of loading, or
// accept every pair and compute nothing, so that the runner's error paths
// can be reached whatever the real module offers.
//   KORVAN_FAKE_NO_EXPORT:  exports some other name only
//   KORVAN_FAKE_NO_LIST:    the export answers null for "get_func_list"
//   KORVAN_FAKE_EMPTY_LIST: every slot of the function list is null
//   (none of these):        every selector accepts every pair; the
//                           transforms return at once
#include <string.h>

#include "korvan_img_filter.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

#if !defined(KORVAN_FAKE_NO_LIST)
#if !defined(KORVAN_FAKE_EMPTY_LIST)
void KORVAN_CDECL do_nothing() {}

transform_fn KORVAN_CDECL accept_all(img_type, img_type) { return &do_nothing; }
#endif

func_list *KORVAN_CDECL get_func_list(func_list *list) {
    memset(list, 0, sizeof *list);
    list->header = KORVAN_FUNC_LIST_HEADER;
#if !defined(KORVAN_FAKE_EMPTY_LIST)
    const int slots[] = {1, 2, 3, 6};
    for (int slot : slots) KORVAN_SELECTOR(list, slot) = &accept_all;
#endif
    return list;
}
#endif

void *KORVAN_CDECL get_function_address(const char *name) {
#if defined(KORVAN_FAKE_NO_LIST)
    (void)name;
    return nullptr;
#else
    return strcmp(name, "get_func_list") == 0 ? reinterpret_cast<void *>(&get_func_list) : nullptr;
#endif
}

}  // namespace

#if defined(KORVAN_FAKE_NO_EXPORT)
FAKE_EXPORT void *KORVAN_CDECL korvan_img_filter_get_address(const char *name) {
    return get_function_address(name);
}
#else
FAKE_EXPORT void *KORVAN_CDECL korvan_img_filter_get_function_address(const char *name) {
    return get_function_address(name);
}
#endif
