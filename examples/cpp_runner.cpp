// A C++ host that runs the module on every core through the host library:
// loads the fastest variant this processor runs (KORVAN_VARIANT forces
// one), prepares the high-quality demosaic of an "RGGB" mosaic to "BGR4"
// once, runs a frame on one thread per CPU and checks that the bytes equal
// those of a run on one thread.
//   cpp_runner [MODULE]   (default: the AVX module of the installed package)
// Exit 0 when everything worked.
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "host/korvan_host.h"

#ifndef MODULE_PATH
#error "MODULE_PATH names the AVX module; its variants lie beside it"
#endif

int main(int argc, char **argv) {
    korvan_host::module module;
    const korvan_host::status loaded = module.load_best_variant(argc > 1 ? argv[1] : MODULE_PATH);
    if (!loaded) {
        fprintf(stderr, "cpp_runner: %s\n", loaded.message().c_str());
        return 1;
    }

    const int32_t width = 1920, height = 1080;
    std::vector<uint8_t> mosaic(size_t(width) * height);
    for (size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = uint8_t(i * 2654435761u >> 24);
    const img_buffer src = korvan_host::make_buffer(KORVAN_FOURCC_RGGB, width, height, mosaic.data(), width);
    std::vector<uint8_t> all_cores(size_t(width) * 4 * height), one_thread(all_cores.size());

    // Asked once per pair of image types; every frame of the pair runs with it.
    const korvan_host::prepared_transform demosaic =
        module.prepare(korvan_slot_demosaic_hq, img_type{KORVAN_FOURCC_BGR4, width, height, 0}, src.type);
    const color_params neutral = korvan_host::neutral_color_params();

    korvan_host::runner every_core(module);  // one thread per CPU this process may use
    korvan_host::runner single(module, 1);
    korvan_host::status s = every_core.demosaic_hq(
        demosaic, korvan_host::make_buffer(KORVAN_FOURCC_BGR4, width, height, all_cores.data(), width * 4), src,
        neutral);
    if (s)
        s = single.demosaic_hq(
            demosaic, korvan_host::make_buffer(KORVAN_FOURCC_BGR4, width, height, one_thread.data(), width * 4),
            src, neutral);
    if (!s) {
        fprintf(stderr, "cpp_runner: %s\n", s.message().c_str());
        return 1;
    }
    if (all_cores != one_thread) {
        fprintf(stderr, "cpp_runner: %u threads and one thread differ\n", every_core.threads());
        return 1;
    }
    printf("cpp_runner: %s (variant %s) on %u threads: %dx%d RGGB to BGR4, the same bytes as one thread\n",
           module.path().c_str(), korvan_host::variant_name(module.loaded_variant()), every_core.threads(), width,
           height);
    return 0;
}
