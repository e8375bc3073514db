#include "camera/develop.h"

#include <math.h>

#include <algorithm>
#include <future>
#include <memory>
#include <vector>

#include "camera/develop_pipeline.h"
#include "camera/frames.h"
#include "camera/parallel_rows.h"

namespace korvan_camera {

namespace {

// The white-balance gains the options ask for.
std::array<float, 3> chosen_gains(const develop_options &o, const raw_metadata &m) {
    if (o.white_balance == colour_source::none) return {{1, 1, 1}};
    if (o.white_balance == colour_source::camera) return m.as_shot_gains;
    return o.gains;
}

// The camera-to-RGB matrix the options ask for (the identity for none).
std::array<float, 9> chosen_matrix(const develop_options &o, const raw_metadata &m) {
    if (o.matrix == colour_source::none) return {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    if (o.matrix == colour_source::camera) return m.camera_to_srgb;
    return o.camera_to_rgb;
}

// The demosaic's colour parameters for the file and the options; when it
// interpolates sRGB-encoded samples, it only interpolates.
color_params color_params_for(const develop_options &o, const raw_metadata &m) {
    if (o.interpolate_srgb) return develop_color_params({{1, 1, 1}}, false, {});
    const std::array<float, 3> gains =
        o.gains_in_demosaic ? chosen_gains(o, m) : std::array<float, 3>{{1, 1, 1}};
    color_params p = develop_color_params(gains, o.matrix != colour_source::none, chosen_matrix(o, m));
    p.contrast = o.contrast;
    p.brightness = o.brightness;
    p.saturation = o.saturation;
    p.hue = o.hue;
    return p;
}

// Rows demosaiced per call: a stripe's linear result stays in the cache
// until the curve turns it into output samples.
constexpr int32_t stripe_rows = 16;

// After a demosaic of sRGB-encoded samples: the decoding table and the
// matrix applied in linear light before the output table.
struct host_matrix {
    std::vector<float> decode;
    std::array<float, 9> matrix;
};

// Demosaics the mosaic in stripes on threads and passes every "RGB6" pixel
// through table (after the host matrix, when given) into out, an RGB
// picture of the mosaic's size.
void develop_mosaic(const frame &mosaic, transform_fn demosaic, const color_params &params,
                    const std::vector<uint16_t> &table, const host_matrix *host, int threads,
                    image &out) {
    const int32_t w = mosaic.width, h = mosaic.height;
    const img_buffer whole = mosaic.descriptor();
    parallel_rows(h, threads, 2, 4 * stripe_rows, [&](int32_t first, int32_t end) {
        // Each thread keeps its stripe buffer from chunk to chunk.
        static thread_local std::unique_ptr<plane_memory> buffer;
        if (buffer == nullptr || size_t(buffer->pitch) < size_t(w) * 8)
            buffer = std::make_unique<plane_memory>(size_t(w) * 8, 2 * stripe_rows);
        const plane_memory &linear = *buffer;
        for (int32_t y = first; y < end;) {
            // Stripes of stripe_rows rows; the last two of a band share what
            // is left, so that none is shorter than four rows.
            const int32_t left = end - y;
            const int32_t rows = left >= 2 * stripe_rows ? stripe_rows
                                 : left > stripe_rows    ? left / 2 & ~1
                                                         : left;
            img_buffer src = whole;
            src.type.height = rows;
            src.planes[0].data = whole.planes[0].data + ptrdiff_t(y) * whole.planes[0].pitch;
            src.flags = (y > 0 ? rows_above_readable : 0) | (y + rows < h ? rows_below_readable : 0);
            img_buffer dst{};
            dst.type = img_type{KORVAN_FOURCC_RGB6, w, rows, 0};
            dst.planes[0].data = linear.data;
            dst.planes[0].pitch = linear.pitch;
            reinterpret_cast<demosaic_hq_fn>(demosaic)(&dst, &src, &params);
            for (int32_t r = 0; r < rows; ++r) {
                const uint16_t *bgra = reinterpret_cast<const uint16_t *>(linear.row(r));
                uint16_t *rgb = out.pixel(0, y + r);
                if (host == nullptr) {
                    for (int32_t x = 0; x < w; ++x) {
                        rgb[3 * x] = table[bgra[4 * x + 2]];
                        rgb[3 * x + 1] = table[bgra[4 * x + 1]];
                        rgb[3 * x + 2] = table[bgra[4 * x]];
                    }
                    continue;
                }
                const float *dec = host->decode.data();
                const float *m = host->matrix.data();
                for (int32_t x = 0; x < w; ++x) {
                    const float cr = dec[bgra[4 * x + 2]], cg = dec[bgra[4 * x + 1]],
                                cb = dec[bgra[4 * x]];
                    for (int c = 0; c < 3; ++c) {
                        const float v = (m[3 * c] * cr + m[3 * c + 1] * cg) + m[3 * c + 2] * cb;
                        const uint16_t linear16 =
                            v <= 0 ? 0 : v >= 1 ? 65535 : uint16_t(v * 65535.0f + 0.5f);
                        rgb[3 * x + c] = table[linear16];
                    }
                }
            }
            y += rows;
        }
    });
}

bool finite_in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

status check_develop_options(const develop_options &o) {
    auto bad = [](const std::string &message) { return error_info(error_kind::invalid_argument, message); };
    if (o.white_balance == colour_source::given)
        for (float g : o.gains)
            if (!(g > 0) || !std::isfinite(g)) return bad("white balance gains must be finite and above 0");
    if (o.matrix == colour_source::given)
        for (float v : o.camera_to_rgb)
            if (!std::isfinite(v)) return bad("the colour matrix must be finite");
    if (!finite_in(o.contrast, -2, 2)) return bad("contrast must be from -2 to 2");
    if (!finite_in(o.brightness, -1, 1)) return bad("brightness must be from -1 to 1");
    if (!std::isfinite(o.saturation) || !std::isfinite(o.hue)) return bad("saturation and hue must be finite");
    if (o.interpolate_srgb &&
        (o.contrast != 0 || o.brightness != 0 || o.saturation != 1 || o.hue != 0 || o.gains_in_demosaic))
        return bad("contrast, brightness, saturation, hue and gains in the demosaic apply to linear "
                   "colours: not with sRGB interpolation");
    if (o.depth != 8 && o.depth != 16) return bad("depth must be 8 or 16");
    return status();
}

image develop_raw(raw_file &file, const develop_options &o, const korvan_host::module &module) {
    const status checked = check_develop_options(o);
    if (!checked) throw failure(checked.error().kind(), checked.error().message());
    const int threads =
        int(o.threads ? std::min(o.threads, korvan_host::thread_limit()) : korvan_host::hardware_threads());
    const raw_metadata &m = file.metadata();
    // The output picture's memory is taken, and its pages first touched, on
    // a thread of its own while LibRaw decodes the samples.
    const int32_t width = m.width, height = m.height;
    const int depth = o.depth;
    std::future<image> output_memory =
        std::async(std::launch::async, [=] { return image(width, height, 3, depth); });
    file.decode();
    const frame mosaic = file.samples();
    const std::vector<uint16_t> encode =
        o.interpolate_srgb ? srgb_curve_table(65535) : std::vector<uint16_t>();
    normalise(mosaic,
              normalisation_tables(file, o.gains_in_demosaic ? std::array<float, 3>{{1, 1, 1}} : chosen_gains(o, m),
                                   o.interpolate_srgb ? encode.data() : nullptr),
              threads);
    const korvan_host::prepared_transform demosaic =
        module.prepare(korvan_slot_demosaic_hq, img_type{KORVAN_FOURCC_RGB6, width, height, 0},
                       img_type{mosaic.fourcc, width, height, 0});
    if (!demosaic)
        throw failure(error_kind::refused,
                      refusal_message(korvan_slot_demosaic_hq, KORVAN_FOURCC_RGB6, mosaic.fourcc, width, height));
    const uint16_t top = o.depth == 16 ? 65535 : 255;
    const std::vector<uint16_t> table = o.linear ? linear_table(top) : srgb_curve_table(top);
    image picture = output_memory.get();
    host_matrix after;
    if (o.interpolate_srgb) after = {srgb_decode_table(), chosen_matrix(o, m)};
    develop_mosaic(mosaic, demosaic.fn, color_params_for(o, m), table, o.interpolate_srgb ? &after : nullptr,
                   threads, picture);
    return oriented(std::move(picture), m.orientation, threads);
}

result<image> develop(raw_file &file, const develop_options &options, const korvan_host::module &module) {
    return catch_failure([&] { return develop_raw(file, options, module); });
}

result<image> develop(const std::string &path, const develop_options &options,
                      const korvan_host::module &module, const io_options &io) {
    return catch_failure([&] {
        raw_file file = raw_file::open(path, io);
        return develop_raw(file, options, module);
    });
}

}  // namespace korvan_camera
