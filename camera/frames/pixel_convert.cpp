#include "camera/frames/pixel_convert.h"

#include <math.h>
#include <ctype.h>
#include <string.h>

#include "camera/files/error.h"

namespace korvan_camera {

image rgb_image_from_packed(const frame &packed) {
    const bool wide = packed.fourcc == KORVAN_FOURCC_RGB6;
    const size_t step = bytes_per_pixel(packed.fourcc);
    image out(packed.width, packed.height, 3, wide ? 16 : 8);
    for (int32_t y = 0; y < packed.height; ++y) {
        const uint8_t *row = packed.planes[0].row(y);
        for (int32_t x = 0; x < packed.width; ++x) {
            const uint8_t *p = row + size_t(x) * step;
            if (wide) {
                // Words B, G, R, 65535, little-endian.
                uint16_t *rgb = out.pixel<uint16_t>(x, y);
                rgb[0] = uint16_t(p[4] | p[5] << 8);
                rgb[1] = uint16_t(p[2] | p[3] << 8);
                rgb[2] = uint16_t(p[0] | p[1] << 8);
            } else {
                uint8_t *rgb = out.pixel<uint8_t>(x, y);
                rgb[0] = p[2];
                rgb[1] = p[1];
                rgb[2] = p[0];
            }
        }
    }
    return out;
}

int bayer_channel(int phase, int32_t x, int32_t y) {
    // Colours of a row by its phase; odd rows have the phase XOR 2.
    static const int row_colours[4][2] = {{2, 1}, {1, 2}, {1, 0}, {0, 1}};
    return row_colours[phase ^ ((y & 1) << 1)][x & 1];
}

const std::vector<std::string> &bayer_pattern_names() {
    static const std::vector<std::string> names = {"BA81", "GBRG", "GRBG", "RGGB"};
    return names;
}

namespace {

// Each colour order: its 8-bit and 16-bit FourCCs and its common name.
struct bayer_order {
    uint32_t fourcc8, fourcc16;
    const char *common_name;
};
const bayer_order bayer_orders[4] = {
    {KORVAN_FOURCC_BA81, KORVAN_FOURCC_BG16, "bggr"},
    {KORVAN_FOURCC_GBRG, KORVAN_FOURCC_GB16, "gbrg"},
    {KORVAN_FOURCC_GRBG, KORVAN_FOURCC_BA16, "grbg"},
    {KORVAN_FOURCC_RGGB, KORVAN_FOURCC_RG16, "rggb"},
};

std::string upper(std::string s) {
    for (char &c : s) c = char(toupper(uint8_t(c)));
    return s;
}

}  // namespace

int bayer_phase_of(uint32_t fourcc) {
    for (int phase = 0; phase < 4; ++phase)
        if (fourcc == bayer_orders[phase].fourcc8 || fourcc == bayer_orders[phase].fourcc16)
            return phase;
    return 3;
}

uint32_t bayer_fourcc(int phase, int depth) {
    return depth == 16 ? bayer_orders[phase].fourcc16 : bayer_orders[phase].fourcc8;
}

int bayer_phase_named(const std::string &name) {
    const std::string key = upper(name);
    for (int phase = 0; phase < 4; ++phase) {
        const bayer_order &o = bayer_orders[phase];
        if (key == upper(o.common_name) || key == upper(fourcc_text(o.fourcc8)) ||
            key == upper(fourcc_text(o.fourcc16)))
            return phase;
    }
    return -1;
}

frame bayer_frame(const image &mosaic, int phase) {
    if (mosaic.depth == 8) return frame_from_grey8(mosaic, bayer_fourcc(phase, 8));
    frame out = make_frame(bayer_fourcc(phase, 16), mosaic.width, mosaic.height);
    for (int32_t y = 0; y < mosaic.height; ++y) {
        uint8_t *row = out.planes[0].row(y);
        const uint16_t *src = mosaic.row<uint16_t>(y);
        for (int32_t x = 0; x < mosaic.width; ++x) {
            row[2 * x] = uint8_t(src[x]);  // little-endian, as the module reads them
            row[2 * x + 1] = uint8_t(src[x] >> 8);
        }
    }
    return out;
}

image mosaic_from_rgb(const image &rgb, uint32_t pattern, int depth) {
    const image in = to_rgb(rgb, depth);
    const int phase = bayer_phase_of(pattern);
    image out(in.width, in.height, 1, depth);
    with_sample_type(depth, [&](auto sample) {
        using T = decltype(sample);
        for (int32_t y = 0; y < in.height; ++y)
            for (int32_t x = 0; x < in.width; ++x)
                *out.pixel<T>(x, y) = in.pixel<T>(x, y)[bayer_channel(phase, x, y)];
    });
    return out;
}

frame frame_from_grey8(const image &grey, uint32_t fourcc) {
    frame out = make_frame(fourcc, grey.width, grey.height);
    for (int32_t y = 0; y < grey.height; ++y) {
        uint8_t *row = out.planes[0].row(y);
        for (int32_t x = 0; x < grey.width; ++x) row[x] = uint8_t(grey.sample(size_t(y) * size_t(grey.width) + size_t(x)));
    }
    return out;
}

}  // namespace korvan_camera
