// korvan-filter demosaic: 8-bit Bayer mosaic to PNG through slot 2, and
// korvan-filter mosaic: colour PNG to Bayer mosaic.
#include <stdio.h>

#include "tools/cli_error.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/frames.h"
#include "tools/module_host.h"
#include "tools/cli_options.h"
#include "tools/pixel_convert.h"
#include "tools/png_io.h"

namespace korvan_cli {

const char demosaic_usage[] =
    "usage: korvan-filter demosaic --fast --pattern BA81|GBRG|GRBG|RGGB\n"
    "                              [--size WxH] [--format BGR3|BGR4]\n"
    "                              [--matrix m0,...,m8] [--smooth-green]\n"
    "                              INPUT -o OUTPUT.png\n"
    "\n"
    "Turns an 8-bit Bayer mosaic into an 8-bit RGB PNG with the module's fast\n"
    "demosaic (slot 2; width at least 18, height at least 2).\n"
    "\n"
    "INPUT is a grey PNG (16-bit grey is reduced to 8 bits), or with --size a\n"
    "raw file of W x H bytes, rows without padding.\n"
    "\n"
    "options:\n"
    "  --fast             the fast three-row demosaic (the method offered today)\n"
    "  --pattern P        colour order of rows 0 and 1: BA81 = B,G / G,R;\n"
    "                     GBRG = G,B / R,G; GRBG = G,R / B,G; RGGB = R,G / G,B\n"
    "  --size WxH         INPUT is raw, of this size\n"
    "  --format F         module output: BGR3 (default) or BGR4; the PNG is the\n"
    "                     same 8-bit RGB picture either way\n"
    "  --matrix m0,...,m8 3x3 colour matrix applied to every pixel, rows giving\n"
    "                     R, G, B from R, G, B; integers, 64 = 1.0\n"
    "                     (identity: 64,0,0,0,64,0,0,0,64)\n"
    "  --smooth-green     smooth the green samples in flat areas\n"
    "  -o, --output FILE  the PNG to write; written only when everything worked\n";

const char mosaic_usage[] =
    "usage: korvan-filter mosaic --pattern BA81|GBRG|GRBG|RGGB [--raw]\n"
    "                            INPUT.png -o OUTPUT\n"
    "\n"
    "Samples a colour picture as a Bayer sensor would: every pixel keeps the one\n"
    "colour that the pattern puts there. The result is an 8-bit grey PNG, or\n"
    "with --raw a file of W x H bytes; either is input for korvan-filter\n"
    "demosaic with the same --pattern (and --size WxH for the raw file).\n"
    "\n"
    "INPUT may be 8-bit or 16-bit RGB or RGBA (alpha is ignored, 16 bits are\n"
    "reduced to 8); grey and palette pictures are taken as RGB.\n"
    "\n"
    "options:\n"
    "  --pattern P        colour order of rows 0 and 1 (see demosaic --help)\n"
    "  --raw              write raw bytes instead of a PNG\n"
    "  -o, --output FILE  the file to write; written only when everything worked\n";

namespace {

uint32_t pattern_option(const parsed_args &a) {
    return fourcc_of(parse_choice(a.require("pattern"), bayer_pattern_names(), "--pattern"));
}

frame read_mosaic(const parsed_args &a, const std::string &input, uint32_t pattern) {
    if (a.has("size")) return read_packed_frame(input, pattern, parse_size(a.get("size")), "8-bit mosaic");
    const image picture = read_png(input);
    if (picture.channels > 2)
        throw io_error(input + " is a colour picture; demosaic takes a grey Bayer mosaic "
                               "(make one with korvan-filter mosaic)");
    image grey(picture.width, picture.height, 1, 8);
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint16_t v = picture.pixel(x, y)[0];
            *grey.pixel(x, y) = picture.depth == 16 ? reduce_16_to_8(v) : v;
        }
    return frame_from_grey8(grey, pattern);
}

}  // namespace

int run_demosaic(const arg_list &args) {
    const parsed_args a = parse_command_args(args, {{"fast", false},
                                            {"pattern", true},
                                            {"size", true},
                                            {"format", true},
                                            {"matrix", true},
                                            {"smooth-green", false},
                                            {"output", true, 'o'}});
    if (!a.has("fast")) throw usage_error("choose the demosaic method: --fast");
    const std::string input = single_input(a.positional);
    const uint32_t pattern = pattern_option(a);
    const uint32_t dst_code =
        fourcc_of(parse_choice(a.get("format", "BGR3"), {"BGR3", "BGR4"}, "--format"));
    fast_demosaic_params params{{64, 0, 0, 0, 64, 0, 0, 0, 64}, 0, 0};
    if (a.has("matrix")) {
        const auto m = parse_matrix(a.get("matrix"));
        for (int k = 0; k < 9; ++k) params.matrix[k] = m[size_t(k)];
        params.apply_matrix = 1;
    }
    params.smooth_green = a.has("smooth-green") ? 1 : 0;
    const std::string output = a.require("output");

    const frame src = read_mosaic(a, input, pattern);
    const module_host &host = module_host::get();
    const transform_fn demosaic =
        host.require(korvan_slot_demosaic_fast, dst_code, pattern, src.width, src.height);
    const frame dst = make_frame(dst_code, src.width, src.height);
    call_demosaic_fast(demosaic, dst, src, params);
    write_png(output, rgb_image_from_packed(dst));
    report_written(output, dst.width, dst.height,
                   "8-bit RGB PNG from " + fourcc_name(pattern) + " via " + fourcc_name(dst_code));
    return exit_ok;
}

int run_mosaic(const arg_list &args) {
    const parsed_args a =
        parse_command_args(args, {{"pattern", true}, {"raw", false}, {"output", true, 'o'}});
    const std::string input = single_input(a.positional);
    const uint32_t pattern = pattern_option(a);
    const std::string output = a.require("output");
    const image mosaic = mosaic_from_rgb(read_png(input), pattern);
    if (a.has("raw")) {
        const std::vector<uint8_t> bytes = packed_from_frame(frame_from_grey8(mosaic, pattern));
        write_bytes(output, bytes.data(), bytes.size());
        report_written(output, mosaic.width, mosaic.height,
                       "raw 8-bit " + fourcc_name(pattern) + " mosaic; read it with --size " +
                           std::to_string(mosaic.width) + "x" + std::to_string(mosaic.height));
    } else {
        write_png(output, mosaic);
        report_written(output, mosaic.width, mosaic.height,
                       "8-bit grey PNG, " + fourcc_name(pattern) + " mosaic");
    }
    return exit_ok;
}

}  // namespace korvan_cli
