// Writes a small DNG (a 14-bit RGGB frame of colour bars, as-shot white
// balance and a colour matrix with cross-talk) to the path it is given,
// for the checks of the installed tree.
//   make_test_dng FILE
#include <stdio.h>

#include <exception>

#include "camera/raw/tests/dng_writer.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_test_dng FILE\n");
        return 2;
    }
    korvan_camera_test::dng_picture p;
    p.width = 96;
    p.height = 64;
    p.bits = 14;
    p.white = 16383;
    p.black = {{512, 512, 512, 512}};
    p.as_shot_neutral = {{0.5f, 1.0f, 0.625f}};
    p.color_matrix = {{0.9f, 0.2f, -0.1f, -0.3f, 1.2f, 0.15f, 0.05f, -0.2f, 1.1f}};
    p.samples.resize(size_t(p.width) * size_t(p.height));
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const int colour = p.cfa[size_t((y & 1) * 2 + (x & 1))];  // 0 R, 1 G, 2 B
            const int bar = x * 8 / p.width;                          // bits 0..2: R, G, B on
            const bool on = (bar >> colour) & 1;
            p.samples[size_t(y) * size_t(p.width) + size_t(x)] = uint16_t(on ? 12000 : 700);
        }
    try {
        korvan_camera_test::write_dng(argv[1], p);
    } catch (const std::exception &e) {
        fprintf(stderr, "make_test_dng: %s\n", e.what());
        return 1;
    }
    return 0;
}
