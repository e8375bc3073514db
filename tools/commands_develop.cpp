// korvan-filter develop: a camera raw file (DNG or a maker's raw format,
// read with LibRaw) to an sRGB picture through the high-quality demosaic.
// Levels and white balance are applied to the raw samples on the host; the
// demosaic applies the colour matrix and the other colour options in the
// same pass as its interpolation; the sRGB transfer curve follows on the
// host, stripe by stripe.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <future>
#include <memory>

#include "camera/camera_raw.h"
#include "camera/develop_pipeline.h"
#include "camera/file_io.h"
#include "camera/frames.h"
#include "camera/image.h"
#include "camera/parallel_rows.h"
#include "camera/picture_io.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/module_host.h"

namespace korvan_cli {

using namespace korvan_camera;

const char develop_usage[] =
    "usage: korvan-filter develop [--wb camera|none|R,G,B] [--wb-stage mosaic|demosaic]\n"
    "                             [--matrix camera|none|m0,...,m8]\n"
    "                             [--contrast C] [--brightness B] [--saturation S] [--hue H]\n"
    "                             [--interpolate linear|srgb] [--linear] [--depth 8|16]\n"
    "                             [--threads N]\n"
    "                             INPUT -o OUTPUT | INPUT... --out-dir DIR\n"
    "\n"
    "Develops a camera raw file (DNG or a maker's raw format of a 2x2 Bayer\n"
    "sensor) into an sRGB picture with the module's high-quality demosaic\n"
    "(slot 1). The raw samples of the visible area are scaled from the file's\n"
    "black and white levels to the full 16-bit range and white-balanced; the\n"
    "colour matrix and the colour options are applied by the demosaic itself,\n"
    "and the sRGB transfer curve afterwards. A visible area that starts on an odd\n"
    "sensor row or column, or has an odd size, loses one row or column there.\n"
    "The picture is turned as the file's orientation says.\n"
    "\n"
    "options:\n"
    "  --wb W             white balance, gains on camera red, green, blue:\n"
    "                     camera = the file's as-shot balance (default),\n"
    "                     none = 1,1,1, or three numbers R,G,B\n"
    "  --wb-stage S       mosaic = balance the raw samples before the demosaic\n"
    "                     (default; the demosaic's gradient corrections then\n"
    "                     see balanced colours), demosaic = hand the gains to\n"
    "                     the demosaic with its colour matrix\n"
    "  --matrix M         camera colour to linear sRGB, applied after --wb:\n"
    "                     camera = the file's matrix (default), none = no\n"
    "                     matrix, or nine numbers, rows giving R, G, B\n"
    "  --contrast C       -2 to 2, 0 = unchanged (pivots about mid-grey)\n"
    "  --brightness B     -1 to 1, luma offset in units of full scale\n"
    "  --saturation S     chroma gain, 1 = unchanged, 0 = grey\n"
    "  --hue H            chroma rotation in half-turns, 0 = unchanged\n"
    "  --interpolate I    linear = the demosaic interpolates linear samples and\n"
    "                     applies the matrix and colour options itself (default);\n"
    "                     srgb = it interpolates sRGB-encoded samples, with\n"
    "                     fewer artefacts at dark edges of saturated colours,\n"
    "                     and the matrix follows on the host in linear light\n"
    "                     (no --contrast, --brightness, --saturation, --hue,\n"
    "                     --wb-stage demosaic)\n"
    "  --linear           leave out the sRGB curve: linear output\n"
    "  --depth D          8 (default) or 16 bits per sample\n"
    KORVAN_CONVERSION_OPTIONS_USAGE
    "\n"
    "Files that are not 2x2 Bayer mosaics (X-Trans, three-layer sensors,\n"
    "linear DNGs) or that cannot be read are refused with exit status 1, and\n"
    "nothing is written for them.\n";

namespace {

struct develop_options {
    std::string wb = "camera";
    bool wb_in_demosaic = false;
    std::string matrix = "camera";
    float contrast = 0, brightness = 0, saturation = 1, hue = 0;
    bool linear = false;
    bool interpolate_srgb = false;
    int depth = 8;
    int threads = 1;
};

develop_options parse_develop(const parsed_args &a, const run_options &run) {
    develop_options o;
    o.wb = a.get("wb", "camera");
    if (o.wb != "camera" && o.wb != "none") {
        const auto g = parse_floats<3>(o.wb, "--wb");
        for (float v : g)
            if (!(v > 0)) throw usage_error("--wb gains must be above 0, not \"" + o.wb + "\"");
    }
    o.wb_in_demosaic =
        parse_choice(a.get("wb-stage", "mosaic"), {"mosaic", "demosaic"}, "--wb-stage") == "demosaic";
    o.matrix = a.get("matrix", "camera");
    if (o.matrix != "camera" && o.matrix != "none") parse_floats<9>(o.matrix, "--matrix");
    o.contrast = parse_float(a.get("contrast", "0"), "--contrast");
    o.brightness = parse_float(a.get("brightness", "0"), "--brightness");
    o.saturation = parse_float(a.get("saturation", "1"), "--saturation");
    o.hue = parse_float(a.get("hue", "0"), "--hue");
    if (o.contrast < -2 || o.contrast > 2)
        throw usage_error("--contrast must be from -2 to 2, not \"" + a.get("contrast") + "\"");
    if (o.brightness < -1 || o.brightness > 1)
        throw usage_error("--brightness must be from -1 to 1, not \"" + a.get("brightness") + "\"");
    o.linear = a.has("linear");
    o.interpolate_srgb =
        parse_choice(a.get("interpolate", "linear"), {"linear", "srgb"}, "--interpolate") == "srgb";
    if (o.interpolate_srgb)
        for (const char *name : {"contrast", "brightness", "saturation", "hue"})
            if (a.has(name))
                throw usage_error(std::string("--") + name +
                                  " is applied by the demosaic to linear colours: not with "
                                  "--interpolate srgb");
    if (o.interpolate_srgb && o.wb_in_demosaic)
        throw usage_error("--wb-stage demosaic needs --interpolate linear");
    o.depth = int(parse_int(a.get("depth", "8"), 8, 16, "--depth"));
    if (o.depth != 8 && o.depth != 16) throw usage_error("--depth must be one of 8, 16");
    // --threads is an option of every command (parse_command_args).
    o.threads = int(run.threads ? std::min(run.threads, korvan_host::thread_limit()) : korvan_host::hardware_threads());
    return o;
}

// The white-balance gains the options ask for.
std::array<float, 3> chosen_gains(const develop_options &o, const camera_raw &raw) {
    if (o.wb == "none") return {{1, 1, 1}};
    if (o.wb == "camera") return raw.as_shot_gains;
    return parse_floats<3>(o.wb, "--wb");
}

// The demosaic's colour parameters for the file and the options.
// The camera-to-RGB matrix the options ask for (the identity for none).
std::array<float, 9> chosen_matrix(const develop_options &o, const camera_raw &raw) {
    if (o.matrix == "none") return {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    if (o.matrix == "camera") return raw.camera_to_srgb;
    return parse_floats<9>(o.matrix, "--matrix");
}

// The demosaic's colour parameters for the file and the options; with
// --interpolate srgb the demosaic only interpolates.
color_params color_params_for(const develop_options &o, const camera_raw &raw) {
    if (o.interpolate_srgb) return develop_color_params({{1, 1, 1}}, false, {});
    const std::array<float, 3> gains =
        o.wb_in_demosaic ? chosen_gains(o, raw) : std::array<float, 3>{{1, 1, 1}};
    color_params p = develop_color_params(gains, o.matrix != "none", chosen_matrix(o, raw));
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

// Develops one file (see the usage text).
void develop_file(const develop_options &o, const io_options &io, const conversion &c) {
    const module_host &host = module_host::get();
    const std::vector<uint16_t> encode = o.interpolate_srgb ? srgb_curve_table(65535)
                                                            : std::vector<uint16_t>();
    // The output picture's memory is taken, and its pages first touched, on
    // a thread of its own while LibRaw decodes the samples.
    std::future<image> output_memory;
    const camera_raw raw = read_camera_raw(
        c.input, io, o.threads,
        [&](const camera_raw &r) {
            return o.wb_in_demosaic ? std::array<float, 3>{{1, 1, 1}} : chosen_gains(o, r);
        },
        [&](int32_t width, int32_t height) {
            output_memory = std::async(std::launch::async,
                                       [=] { return image(width, height, 3, o.depth); });
        },
        o.interpolate_srgb ? encode.data() : nullptr);
    const korvan_host::prepared_transform demosaic = host.require(korvan_slot_demosaic_hq, KORVAN_FOURCC_RGB6,
                                               raw.mosaic.fourcc, raw.mosaic.width,
                                               raw.mosaic.height);
    const uint16_t top = o.depth == 16 ? 65535 : 255;
    const std::vector<uint16_t> table = o.linear ? linear_table(top) : srgb_curve_table(top);
    image picture = output_memory.get();
    host_matrix after;
    if (o.interpolate_srgb) after = {srgb_decode_table(), chosen_matrix(o, raw)};
    develop_mosaic(raw.mosaic, demosaic.fn, color_params_for(o, raw), table,
                   o.interpolate_srgb ? &after : nullptr, o.threads, picture);
    picture = oriented(std::move(picture), raw.orientation, o.threads);
    write_picture(c.output, picture, c.format, io);
    report_written(c.output, picture.width, picture.height,
                   std::to_string(o.depth) + "-bit " + (o.linear ? "linear" : "sRGB") + " RGB " +
                       format_name(c.format) + " from " + raw.camera + ", " +
                       fourcc_name(raw.mosaic.fourcc));
}

}  // namespace

int run_develop(const arg_list &args) {
    run_options run;
    const parsed_args a = parse_command_args(args, with_conversion_options({{"wb", true},
                                                                            {"wb-stage", true},
                                                                            {"matrix", true},
                                                                            {"contrast", true},
                                                                            {"brightness", true},
                                                                            {"saturation", true},
                                                                            {"hue", true},
                                                                            {"linear", false},
                                                                            {"interpolate", true},
                                                                            {"depth", true}}),
                                             run);
    const develop_options o = parse_develop(a, run);
    return run_conversions(a, a.get("output-format"),
                           [&](const conversion &c) { develop_file(o, run.io, c); });
}

}  // namespace korvan_cli
