/*
 * Converts between the module's frames and host pictures, and maps Bayer names to phases. Packed
 * output has its channels reversed from B, G, R to R, G, B; mosaics go the other way, from an RGB
 * picture to one sample per pixel and then into a Bayer frame. Colour orders and FourCCs come from
 * the format registry, so names, phases and site colours agree.
 */
#include "camera/frames/pixel_convert.h"

#include <math.h>
#include <ctype.h>
#include <string.h>

#include "camera/files/error.h"
#include "formats/format_registry.h"

namespace korvan_camera {

image rgb_image_from_packed(const frame &packed) {
    const bool wide = packed.fourcc == KORVAN_FOURCC_RGB6;
    // The distance between pixels comes from the registry, so three-byte and four-byte pixels
    // share the 8-bit branch and a fourth byte is stepped over.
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

const std::vector<std::string> &bayer_pattern_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const korvan::bayer_order &o : korvan::bayer_orders) n.push_back(korvan::fourcc_text(o.fourcc8).text);
        return n;
    }();
    return names;
}

namespace {

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, so a char that may be signed goes
    // through uint8_t first.
    for (char &c : s) c = char(toupper(uint8_t(c)));
    return s;
}

}  // namespace

int bayer_phase_named(const std::string &name) {
    const std::string key = upper(name);
    // Both sides are upper-cased, so the registry's own spelling of a name does not matter.
    for (const korvan::bayer_order &o : korvan::bayer_orders)
        if (key == upper(o.name) || key == upper(fourcc_text(o.fourcc8)) || key == upper(fourcc_text(o.fourcc16)))
            return o.phase;
    return -1;
}

frame bayer_frame(const image &mosaic, int phase) {
    // Every depth other than 8 takes the path below, which reads the rows as 16-bit samples.
    if (mosaic.depth == 8) return frame_from_grey8(mosaic, korvan::bayer_fourcc(bayer_phase(phase), 8));
    frame out = make_frame(korvan::bayer_fourcc(bayer_phase(phase), 16), mosaic.width, mosaic.height);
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
    if (korvan::format_of(pattern).kind != korvan::format_kind::bayer)
        throw argument_error(fourcc_label(pattern) + " is no Bayer pattern");
    // Converting to the target depth first lets input and output share the sample type T below.
    const image in = to_rgb(rgb, depth);
    const bayer_phase phase = korvan::bayer_phase_from_fourcc(pattern);
    image out(in.width, in.height, 1, depth);
    // The site's colour serves as the channel index into the RGB pixel. bayer_site_colour takes
    // the row before the column, while pixel takes x before y; swapping either pair would sample
    // the wrong colours.
    with_sample_type(depth, [&](auto sample) {
        using T = decltype(sample);
        for (int32_t y = 0; y < in.height; ++y)
            for (int32_t x = 0; x < in.width; ++x)
                *out.pixel<T>(x, y) = in.pixel<T>(x, y)[korvan::bayer_site_colour(phase, y, x)];
    });
    return out;
}

frame frame_from_grey8(const image &grey, uint32_t fourcc) {
    frame out = make_frame(fourcc, grey.width, grey.height);
    for (int32_t y = 0; y < grey.height; ++y) {
        uint8_t *row = out.planes[0].row(y);
        // The flat index steps one sample per pixel, so grey must have one channel. The cast keeps
        // only the low byte, so samples must be 8-bit.
        for (int32_t x = 0; x < grey.width; ++x) row[x] = uint8_t(grey.sample(size_t(y) * size_t(grey.width) + size_t(x)));
    }
    return out;
}

}  // namespace korvan_camera
