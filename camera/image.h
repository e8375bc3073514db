// Pictures as the library reads and writes them: tightly packed rows of
// interleaved channels (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA), 8 or 16 bits
// per sample, every sample kept in a uint16_t.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace korvan_camera {

struct image {
    int32_t width = 0;
    int32_t height = 0;
    int channels = 0;
    int depth = 8;  // 8 or 16
    std::vector<uint16_t> samples;

    image() = default;
    image(int32_t w, int32_t h, int c, int d)
        : width(w), height(h), channels(c), depth(d), samples(size_t(w) * size_t(h) * size_t(c)) {}

    uint16_t *pixel(int32_t x, int32_t y) {
        return samples.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
    const uint16_t *pixel(int32_t x, int32_t y) const {
        return samples.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
};

// 16-bit sample to 8 bits, rounded to nearest: v * 255 / 65535.
inline uint16_t reduce_16_to_8(uint16_t v) { return uint16_t((uint32_t(v) * 255u + 32767u) / 65535u); }

// Any image as RGB of the given depth: grey is repeated into R, G and B,
// alpha dropped, 16-bit samples reduced to 8 or 8-bit ones widened to 16
// (v * 257, so 255 becomes 65535).
image to_rgb(const image &in, int depth);
inline image to_rgb8(const image &in) { return to_rgb(in, 8); }

}  // namespace korvan_camera
