// korvan-filter demosaic: Bayer mosaic to colour picture through slot 2, and
// korvan-filter mosaic: colour picture to Bayer mosaic.
#include <stdio.h>

#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/file_io.h"
#include "tools/frames.h"
#include "tools/module_host.h"
#include "tools/pixel_convert.h"
#include "tools/raw_layout.h"

namespace korvan_cli {

#define KORVAN_PATTERN_USAGE                                                          \
    "  --pattern P        colour order of rows 0 and 1: rggb = R,G / G,B;\n"          \
    "                     bggr = B,G / G,R; grbg = G,R / B,G; gbrg = G,B / R,G;\n"    \
    "                     in any case, or as a FourCC (RGGB, BA81, GRBG, GBRG, or\n"  \
    "                     the 16-bit RG16, BG16, BA16, GB16)\n"

const char demosaic_usage[] =
    "usage: korvan-filter demosaic [--fast] --pattern P [--size WxH [RAW OPTIONS]]\n"
    "                              [--format BGR3|BGR4] [--matrix m0,...,m8]\n"
    "                              [--smooth-green] INPUT -o OUTPUT\n"
    "       korvan-filter demosaic ... INPUT... --out-dir DIR\n"
    "\n"
    "Turns a Bayer mosaic into an 8-bit RGB picture with the module's fast\n"
    "demosaic (slot 2; width at least 18, height at least 2).\n"
    "\n"
    "INPUT is a grey PNG or TIFF, or with --size a raw file of W x H samples in\n"
    "the layout of --raw-format, rows without padding. Samples deeper than 8\n"
    "bits are rounded to 8 for the fast demosaic.\n"
    "\n"
    "options:\n"
    "  --fast             the fast three-row demosaic (the default)\n" KORVAN_PATTERN_USAGE
    "  --size WxH         INPUT is raw, of this size\n" KORVAN_RAW_LAYOUT_USAGE
    "  --format F         module output: BGR3 (default) or BGR4; the picture is\n"
    "                     the same 8-bit RGB either way\n"
    "  --matrix m0,...,m8 3x3 colour matrix applied to every pixel, rows giving\n"
    "                     R, G, B from R, G, B; integers, 64 = 1.0\n"
    "                     (identity: 64,0,0,0,64,0,0,0,64)\n"
    "  --smooth-green     smooth the green samples in flat areas\n" KORVAN_CONVERSION_OPTIONS_USAGE;

const char mosaic_usage[] =
    "usage: korvan-filter mosaic --pattern P [--raw [--raw-format F [--bits N]]]\n"
    "                            INPUT -o OUTPUT\n"
    "       korvan-filter mosaic ... INPUT... --out-dir DIR\n"
    "\n"
    "Samples a colour picture as a Bayer sensor would: every pixel keeps the one\n"
    "colour that the pattern puts there. The result is an 8-bit grey picture\n"
    "(PNG or TIFF), or a raw file (--raw, or a .raw name) of W x H samples in the\n"
    "layout of --raw-format, scaled to its bits; either is input for\n"
    "korvan-filter demosaic with the same --pattern (and --size WxH and the same\n"
    "raw options for the raw file).\n"
    "\n"
    "INPUT is a PNG or TIFF, 8-bit or 16-bit RGB or RGBA (alpha is ignored, 16\n"
    "bits are reduced to 8); grey and palette pictures are taken as RGB.\n"
    "\n"
    "options:\n" KORVAN_PATTERN_USAGE
    "  --raw              write a raw file whatever the output's name\n"
    "  --raw-format F     u8 (default), u16le, u16be, packed10, packed12\n"
    "  --bits N           significant bits of u16le/u16be samples (default 16)\n"
    KORVAN_CONVERSION_OPTIONS_USAGE;

namespace {

int pattern_option(const parsed_args &a) { return bayer_phase_from_name(a.require("pattern")); }

// The mosaic of one input, at its own depth: a grey picture, or with --size
// a raw frame in the layout of the raw options.
image read_mosaic(const parsed_args &a, const std::string &input) {
    if (a.has("size")) {
        const frame_size size = parse_size(a.get("size"));
        const raw_layout layout = raw_layout_of(a);
        const std::string what = "a " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 " " + raw_layout_name(layout) + " mosaic";
        check_input_pixels(what, size.width, size.height);
        return mosaic_from_raw(read_exact(input, raw_frame_bytes(layout, size.width, size.height), what),
                               layout, size.width, size.height);
    }
    for (const option_def &o : raw_layout_options())
        if (a.has(o.name)) throw usage_error(std::string("--") + o.name + " needs --size (a raw INPUT)");
    const image picture = read_picture(input);
    if (picture.channels > 2)
        throw io_error(input_name(input) +
                       " is a colour picture; demosaic takes a grey Bayer mosaic "
                       "(make one with korvan-filter mosaic)");
    image grey(picture.width, picture.height, 1, picture.depth);
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) *grey.pixel(x, y) = picture.pixel(x, y)[0];
    return grey;
}

// The mosaic in 8 bits, rounded, for the 8-bit demosaic.
image mosaic8(image m) {
    if (m.depth == 16) {
        for (uint16_t &v : m.samples) v = reduce_16_to_8(v);
        m.depth = 8;
    }
    return m;
}

}  // namespace

int run_demosaic(const arg_list &args) {
    std::vector<option_def> specs = {{"fast", false},   {"pattern", true},      {"size", true},
                                     {"format", true},  {"matrix", true},       {"smooth-green", false}};
    specs.insert(specs.end(), raw_layout_options().begin(), raw_layout_options().end());
    const parsed_args a = parse_command_args(args, with_conversion_options(specs));
    const int phase = pattern_option(a);
    const uint32_t dst_code =
        fourcc_of(parse_choice(a.get("format", "BGR3"), {"BGR3", "BGR4"}, "--format"));
    fast_demosaic_params params{{64, 0, 0, 0, 64, 0, 0, 0, 64}, 0, 0};
    if (a.has("matrix")) {
        const auto m = parse_matrix(a.get("matrix"));
        for (int k = 0; k < 9; ++k) params.matrix[k] = m[size_t(k)];
        params.apply_matrix = 1;
    }
    params.smooth_green = a.has("smooth-green") ? 1 : 0;
    if (a.has("size")) {
        parse_size(a.get("size"));
        raw_layout_of(a);  // option errors before any file is read
    }

    return run_conversions(a, a.get("output-format"), [&](const conversion &c) {
        const frame src = bayer_frame(mosaic8(read_mosaic(a, c.input)), phase);
        const module_host &host = module_host::get();
        const transform_fn demosaic =
            host.require(korvan_slot_demosaic_fast, dst_code, src.fourcc, src.width, src.height);
        const frame dst = make_frame(dst_code, src.width, src.height);
        call_demosaic_fast(demosaic, dst, src, params);
        write_picture(c.output, rgb_image_from_packed(dst), c.format);
        report_written(c.output, dst.width, dst.height,
                       std::string("8-bit RGB ") + format_name(c.format) + " from " +
                           fourcc_name(src.fourcc) + " via " + fourcc_name(dst_code));
    });
}

int run_mosaic(const arg_list &args) {
    const parsed_args a = parse_command_args(
        args, with_conversion_options({{"pattern", true}, {"raw", false}, {"raw-format", true}, {"bits", true}}));
    const int phase = pattern_option(a);
    if (a.has("raw") && a.has("output-format") && a.get("output-format") != "raw")
        throw usage_error("--raw and --output-format " + a.get("output-format") + " disagree");
    const raw_layout layout = raw_layout_of(a);
    const uint32_t pattern = bayer_fourcc(phase, 8);
    return run_conversions(a, a.has("raw") ? "raw" : a.get("output-format"), [&](const conversion &c) {
        const image mosaic = mosaic_from_rgb(read_picture(c.input), pattern);
        if (c.format == file_format::raw) {
            const std::vector<uint8_t> bytes = raw_from_mosaic(mosaic, layout);
            write_bytes(c.output, bytes.data(), bytes.size());
            std::string how = " --size " + std::to_string(mosaic.width) + "x" + std::to_string(mosaic.height);
            if (layout.format != raw_format::u8) how += " --raw-format " + a.get("raw-format");
            if (a.has("bits")) how += " --bits " + a.get("bits");
            report_written(c.output, mosaic.width, mosaic.height,
                           "raw " + raw_layout_name(layout) + " " + fourcc_name(pattern) +
                               " mosaic; read it with" + how);
        } else {
            write_picture(c.output, mosaic, c.format);
            report_written(c.output, mosaic.width, mosaic.height,
                           std::string("8-bit grey ") + format_name(c.format) + ", " +
                               fourcc_name(pattern) + " mosaic");
        }
    });
}

}  // namespace korvan_cli
