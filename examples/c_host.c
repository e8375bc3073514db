/* A C host of the module: loads it with dlopen, fills the function list
 * through the single export, asks slot 6 for a 16-bit planar YUV to "RGB6"
 * conversion and converts one row: mid-grey in, mid-grey out.
 *   c_host [MODULE]   (default: the module of the installed package)
 * Exit 0 when everything worked. */
#include <dlfcn.h>
#include <stdio.h>

#include "korvan_img_filter.h"

#ifndef MODULE_PATH
#error "MODULE_PATH names the module to load"
#endif

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : MODULE_PATH;
    void *lib = dlopen(path, RTLD_NOW);
    if (!lib) {
        fprintf(stderr, "c_host: cannot load %s: %s\n", path, dlerror());
        return 1;
    }
    korvan_get_function_address_fn get_address =
        (korvan_get_function_address_fn)dlsym(lib, KORVAN_EXPORT_NAME);
    get_func_list_fn get_list =
        get_address ? (get_func_list_fn)get_address("get_func_list") : NULL;
    if (!get_list) {
        fprintf(stderr, "c_host: %s has no usable export\n", path);
        return 1;
    }
    func_list list;
    get_list(&list);
    if (list.header != KORVAN_FUNC_LIST_HEADER) {
        fprintf(stderr, "c_host: unexpected function list header\n");
        return 1;
    }

    enum { w = 4 };
    uint16_t y[w], u[w], v[w], rgb[w * 4];
    for (int i = 0; i < w; ++i) y[i] = u[i] = v[i] = 32768;
    img_type dst_type = {KORVAN_FOURCC_RGB6, w, 1, 0};
    img_type src_type = {KORVAN_FOURCC_YUGP, w, 1, 0};
    yuv_to_rgb_fn convert =
        (yuv_to_rgb_fn)KORVAN_SELECTOR(&list, korvan_slot_yuv_to_rgb)(dst_type, src_type);
    if (!convert) {
        fprintf(stderr, "c_host: slot 6 refused YUGp -> RGB6\n");
        return 1;
    }
    img_buffer src = {src_type, 0, {{(uint8_t *)y, 2 * w}, {(uint8_t *)u, 2 * w}, {(uint8_t *)v, 2 * w}}};
    img_buffer dst = {dst_type, 0, {{(uint8_t *)rgb, 8 * w}}};
    convert(dst, src);
    for (int i = 0; i < w; ++i) {
        for (int c = 0; c < 3; ++c)
            if (rgb[4 * i + c] < 32640 || rgb[4 * i + c] > 32896) {
                fprintf(stderr, "c_host: pixel %d channel %d is %u, not mid-grey\n", i, c,
                        (unsigned)rgb[4 * i + c]);
                return 1;
            }
    }
    printf("c_host: %s converts; mid-grey in, mid-grey out\n", path);
    return 0;
}
