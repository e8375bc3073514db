// korvan-filter demosaic: Bayer mosaic to colour picture through slot 2, and
// korvan-filter mosaic: colour picture to Bayer mosaic.
#include <stdio.h>

#include <vector>

#include "camera/files/file_io.h"
#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/raw_layout.h"
#include "formats/format_registry.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/module_host.h"
#include "tools/raw_layout_options.h"
#include "tools/transform_calls.h"

namespace korvan_cli {

using namespace korvan_camera;

// Converts between Bayer mosaics and colour pictures in both directions. Each command settles its
// options first, then gives run_conversions a callback that handles one input and output pair. For
// a demosaic, read_mosaic loads grey samples, bayer_frame tags them with the colour order, and the
// module supplies a transform for that exact format pair and size; the high-quality path lives in
// demosaic_hq_file, the fast one in run_demosaic's own callback. run_mosaic goes the other way
// without the module and writes a grey picture or raw samples.
#define KORVAN_PATTERN_USAGE                                                          \
    "  --pattern P        colour order of rows 0 and 1: rggb = R,G / G,B;\n"          \
    "                     bggr = B,G / G,R; grbg = G,R / B,G; gbrg = G,B / R,G;\n"    \
    "                     in any case, or as a FourCC (RGGB, BA81, GRBG, GBRG, or\n"  \
    "                     the 16-bit RG16, BG16, BA16, GB16)\n"

// Adjacent literals join at compile time, which lets the macros drop shared option texts into the
// middle. The defaults quoted here are set separately in run_demosaic, hq_output_of and
// hq_color_params, so a change has to be made in both places.
const char demosaic_usage[] =
    "usage: korvan-filter demosaic [--hq] --pattern P [--size WxH [RAW OPTIONS]]\n"
    "                              [--depth 8|16] [--format F] [COLOUR OPTIONS]\n"
    "                              INPUT -o OUTPUT\n"
    "       korvan-filter demosaic --fast --pattern P [--size WxH [RAW OPTIONS]]\n"
    "                              [--format BGR3|BGR4] [--matrix m0,...,m8]\n"
    "                              [--smooth-green] INPUT -o OUTPUT\n"
    "       korvan-filter demosaic ... INPUT... --out-dir DIR\n"
    "\n"
    "Turns a Bayer mosaic into a colour picture with one of the module's\n"
    "demosaics: the fast one (slot 2; width at least 18, height at least 2;\n"
    "8-bit RGB output) or the high-quality one with its colour pipeline (slot 1;\n"
    "even width at least 6, even height at least 4; 8-bit or 16-bit).\n"
    "\n"
    "INPUT is a grey PNG or TIFF, or with --size a raw file of W x H samples in\n"
    "the layout of --raw-format, rows without padding. Samples deeper than 8\n"
    "bits are rounded to 8 for the fast demosaic.\n"
    "\n"
    "options:\n"
    "  --hq               the high-quality 5x5 demosaic with colour pipeline\n"
    "                     (the default)\n"
    "  --fast             the fast three-row demosaic, for frames of any size\n"
    "                     from 18x2\n" KORVAN_PATTERN_USAGE
    "  --size WxH         INPUT is raw, of this size\n" KORVAN_RAW_LAYOUT_USAGE
    "  --format F         module output. --fast: BGR3 (default) or BGR4, the same\n"
    "                     8-bit RGB picture either way. --hq: BGR3 (default at 8\n"
    "                     bits), BGR4, YU8p, RGB6 (default at 16 bits), YUGp;\n"
    "                     YU8p and YUGp are planar YUV written as raw files\n"
    "                     (planes Y, U, V one after the other)\n"
    "  --matrix m0,...,m8 (--fast) 3x3 colour matrix applied to every pixel, rows\n"
    "                     giving R, G, B from R, G, B; integers, 64 = 1.0\n"
    "                     (identity: 64,0,0,0,64,0,0,0,64)\n"
    "  --smooth-green     (--fast) smooth the green samples in flat areas\n"
    "  --depth D          (--hq) 8 or 16: the demosaic's sample depth (default:\n"
    "                     that of --format, else the mosaic's own); a mosaic of\n"
    "                     the other depth is rounded to 8 bits or widened to 16\n"
    "colour options (--hq):\n"
    "  --color-matrix m0,...,m8  3x3 matrix on the camera colour, rows giving R,\n"
    "                     G, B from R, G, B (identity: 1,0,0,0,1,0,0,0,1)\n"
    "  --gains r,g,b      channel gains, applied to the matrix's rows (default\n"
    "                     1,1,1)\n"
    "  --contrast C       -2 to 2 (the module clamps), 0 = unchanged; pivots\n"
    "                     about mid-grey\n"
    "  --brightness B     -1 to 1 (clamped), in units of full scale, 0 = none\n"
    "  --saturation S     chroma gain, 1 = unchanged, 0 = grey\n"
    "  --hue H            chroma mixing angle in half-turns, 0 = unchanged\n"
    KORVAN_CONVERSION_OPTIONS_USAGE;

// The default depth and raw formats described here are set in run_mosaic and have to be kept in
// step with it.
const char mosaic_usage[] =
    "usage: korvan-filter mosaic --pattern P [--depth 8|16]\n"
    "                            [--raw [--raw-format F [--bits N]]] INPUT -o OUTPUT\n"
    "       korvan-filter mosaic ... INPUT... --out-dir DIR\n"
    "\n"
    "Samples a colour picture as a Bayer sensor would: every pixel keeps the one\n"
    "colour that the pattern puts there. The result is an 8-bit (or with --depth\n"
    "16 a 16-bit) grey picture\n"
    "(PNG or TIFF), or a raw file (--raw, or a .raw name) of W x H samples in the\n"
    "layout of --raw-format, scaled to its bits; either is input for\n"
    "korvan-filter demosaic with the same --pattern (and --size WxH and the same\n"
    "raw options for the raw file).\n"
    "\n"
    "INPUT is a PNG or TIFF, 8-bit or 16-bit RGB or RGBA (alpha is ignored;\n"
    "samples are rounded to 8 bits or widened to 16 for the mosaic's depth);\n"
    "grey and palette pictures are taken as RGB.\n"
    "\n"
    "options:\n" KORVAN_PATTERN_USAGE
    "  --depth D          8 (default) or 16 bits per sample\n"
    "  --raw              write a raw file whatever the output's name\n"
    "  --raw-format F     u8 (default at 8 bits), u16le (default at 16), u16be,\n"
    "                     packed10, packed12\n"
    "  --bits N           significant bits of u16le/u16be samples (default 16)\n"
    KORVAN_CONVERSION_OPTIONS_USAGE;

namespace {

// There is no default: grey samples do not tell which colour they stand for, and a wrong order
// would give a picture with wrong colours instead of an error. The phase goes to bayer_frame when
// reading a mosaic and to bayer_fourcc when making one.
int pattern_option(const parsed_args &a) { return bayer_phase_from_name(a.require("pattern")); }

// The mosaic of one input, at its own depth: a grey picture, or with --size
// a raw frame in the layout of the raw options. An output that cannot hold
// the picture is refused before its pixels are read.
image read_mosaic(const parsed_args &a, const conversion &c, const io_options &io) {
    const std::string &input = c.input;
    if (a.has("size")) {
        const frame_size size = parse_size(a.get("size"));
        // With --size the dimensions are known from the command line, so an unsuitable output is
        // refused before the file is opened for reading.
        check_output_size(c.output, c.format, size.width, size.height);
        const raw_layout layout = raw_layout_of(a);
        const std::string what = "a " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                                 " " + raw_layout_name(layout) + " mosaic";
        // Runs before the sample buffers are allocated, so an oversized --size is refused first.
        check_input_pixels(what, size.width, size.height, io);
        // Without geometry options the input is one frame with its rows packed end to end, read in
        // a single piece of the size that the layout gives.
        if (!has_raw_geometry(a))
            return mosaic_from_raw(read_exact(input, raw_frame_bytes(layout, size.width, size.height), what),
                                   layout, size.width, size.height);
        // One frame of a padded or many-frame dump: only its rows are read,
        // and only they take memory.
        raw_geometry g = raw_geometry_of(a, size.width, size.height);
        // Bytes that hold samples, without padding: 1920 samples of u16le take 3840.
        const uint64_t row = raw_row_bytes(layout, size.width);
        // A stride of 0 stands for rows that follow each other directly.
        const uint64_t stride = g.stride != 0 ? g.stride : row;
        // Every earlier frame takes height * stride bytes, row padding included. For 640x480 u8
        // with no padding, offset 100 and frame index 2, the start is 100 + 2 * 480 * 640 =
        // 614500. The height is widened so the product is formed in 64 bits.
        const uint64_t start = g.offset + g.frame_index * uint64_t(size.height) * stride;
        const std::vector<uint8_t> bytes = read_rows(input, start, row, stride, uint64_t(size.height),
                                                     what + " (frame " + std::to_string(g.frame_index) + ")");
        // The bytes now begin at the chosen frame and hold its rows without padding. Leaving the
        // old geometry in place would make unpack_mosaic skip the offset and the earlier frames a
        // second time.
        g.offset = 0;
        g.frame_index = 0;
        g.stride = 0;
        // Unpacking reports failure through its result; this turns it into an exception like the
        // other input errors here.
        return value_or_throw(unpack_mosaic(bytes.data(), bytes.size(), layout, g));
    }
    // A picture file brings its own size and depth, so a raw option without --size is refused
    // instead of being silently ignored.
    for (const option_def &o : raw_layout_options())
        if (a.has(o.name)) throw usage_error(std::string("--") + o.name + " needs --size (a raw INPUT)");
    const image picture = read_picture(input, io);
    check_output_size(c.output, c.format, picture.width, picture.height);
    // Three or more channels mean colour. Demosaicing such a picture would need a guess at which
    // channel to use, so it is refused with a hint at the command that makes a mosaic.
    if (picture.channels > 2)
        throw io_error(input_name(input) +
                       " is a colour picture; demosaic takes a grey Bayer mosaic "
                       "(make one with korvan-filter mosaic)");
    if (picture.channels == 1) return picture;  // moved, not copied
    // Two channels remain at this point: the first is kept as the samples and the second is
    // dropped.
    image grey(picture.width, picture.height, 1, picture.depth);
    // The lambda's argument serves just to carry the sample type for this depth, so one loop
    // covers 8-bit and 16-bit pictures.
    with_sample_type(picture.depth, [&](auto sample) {
        using T = decltype(sample);
        for (int32_t y = 0; y < picture.height; ++y)
            for (int32_t x = 0; x < picture.width; ++x) *grey.pixel<T>(x, y) = picture.pixel<T>(x, y)[0];
    });
    return grey;
}

// The mosaic at the demosaic's depth: rounded to 8 bits, or widened to 16
// (v * 257).
image mosaic_at_depth(image m, int depth) { return m.depth == depth ? m : at_depth(m, depth); }

// Used twice by run_demosaic: to accept these options and to refuse them together with --fast. A
// new --hq option listed here gets both. --format is in neither list, since both methods take it
// with different choices.
const std::vector<option_def> hq_options = {{"depth", true},      {"color-matrix", true}, {"gains", true},
                                 {"contrast", true},   {"brightness", true},   {"saturation", true},
                                 {"hue", true}};
// The second value tells whether the option takes an argument, so --smooth-green is a plain
// switch.
const std::vector<option_def> fast_options = {{"matrix", true}, {"smooth-green", false}};

// The colour parameters of the --hq options: matrix off unless given, gains
// 1, saturation 1, the rest 0.
color_params hq_color_params(const parsed_args &a) {
    // The braces zero every field, so the matrix switch stays off unless it is set below.
    color_params p{};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Index k runs along the rows: k = 5 lands in row 1, column 2, the share of blue in the green
    // output.
    for (int k = 0; k < 9; ++k) p.color_matrix[k / 3][k % 3] = identity[k];
    if (a.has("color-matrix")) {
        const auto m = parse_floats<9>(a.get("color-matrix"), "--color-matrix");
        for (int k = 0; k < 9; ++k) p.color_matrix[k / 3][k % 3] = m[size_t(k)];
        // Set whenever the option is given, even for an identity matrix, so the presence of the
        // option decides and not its values.
        p.color_matrix_enabled = 1;
    }
    // The gains come as one list of three; to change one of them the user has to give the others
    // too.
    const auto gains = parse_floats<3>(a.get("gains", "1,1,1"), "--gains");
    p.gain_r = gains[0];
    p.gain_g = gains[1];
    p.gain_b = gains[2];
    // Handed on as parsed. The ranges named in the usage text are not enforced here; it leaves the
    // clamping to the module.
    p.contrast = parse_float(a.get("contrast", "0"), "--contrast");
    p.brightness = parse_float(a.get("brightness", "0"), "--brightness");
    p.saturation = parse_float(a.get("saturation", "1"), "--saturation");
    p.hue = parse_float(a.get("hue", "0"), "--hue");
    return p;
}

// The depth --hq works at (0: the mosaic's own) and the module output
// (0: the default of that depth).
struct hq_output {
    int depth = 0;
    uint32_t format = 0;
};

// A given format settles the depth, while a given depth leaves the format open. --format YUGp
// alone yields depth 16; --depth 16 alone keeps format 0, and demosaic_hq_file then picks RGB6. A
// contradicting pair such as --depth 8 --format RGB6 is refused.
hq_output hq_output_of(const parsed_args &a) {
    hq_output out;
    // parse_choice lets just the two listed numbers through, so std::stoi has valid digits to work
    // on.
    if (a.has("depth")) out.depth = std::stoi(parse_choice(a.get("depth"), {"8", "16"}, "--depth"));
    if (a.has("format")) {
        const std::string f = parse_choice(a.get("format"), {"BGR3", "BGR4", "YU8p", "RGB6", "YUGp"}, "--format");
        // RGB6 and YUGp are the 16-bit outputs in the list; a new 16-bit format has to be added to
        // this test as well.
        const int depth = f == "RGB6" || f == "YUGp" ? 16 : 8;
        if (out.depth != 0 && out.depth != depth)
            throw usage_error("--format " + f + " is " + std::to_string(depth) + "-bit output, not --depth " +
                              a.get("depth"));
        out.depth = depth;
        out.format = fourcc_of(f);
    }
    return out;
}

// One mosaic through slot 1 into the output of the conversion.
void demosaic_hq_file(const parsed_args &a, const run_options &run, const conversion &c, int phase,
                      hq_output out, const color_params &params) {
    // The default formats are RGB, for any output format; planar YUV goes
    // to raw files only.
    const bool yuv = out.format == KORVAN_FOURCC_YU8P || out.format == KORVAN_FOURCC_YUGP;
    // Tested per conversion because the output format belongs to the conversion, and ahead of
    // read_mosaic so that a bad output name costs no reading.
    if (yuv && c.format != file_format::raw)
        throw usage_error(fourcc_label(out.format) + " is planar YUV: write it to a .raw or .yuv file");
    // The picture read goes once its frame is made.
    int depth;
    // Declared outside the block so that the frame stays while the picture it was made from is
    // released.
    frame src;
    {
        const image mosaic = read_mosaic(a, c, run.io);
        // Without --depth or --format the input decides, so one batch can hold 8-bit and 16-bit
        // mosaics and each is processed at its own depth.
        depth = out.depth != 0 ? out.depth : mosaic.depth;
        // The frame's FourCC follows from phase and depth, and the request to the module below
        // relies on it.
        src = bayer_frame(mosaic_at_depth(mosaic, depth), phase);
    }
    // With no format given, depth 16 leads to RGB6 and depth 8 to BGR3.
    const uint32_t dst_code = out.format != 0 ? out.format : depth == 16 ? KORVAN_FOURCC_RGB6 : KORVAN_FOURCC_BGR3;
    // Uses select, not require as the fast path does, so that a refusal comes back here and the
    // message can point to --fast.
    const korvan_host::prepared_transform demosaic =
        module_host::get().select(korvan_slot_demosaic_hq, dst_code, src.fourcc, src.width, src.height);
    if (!demosaic) {
        // The default method takes even sizes only; say what does the rest.
        const bool odd = src.width % 2 != 0 || src.height % 2 != 0;
        throw cli_error(exit_unsupported,
                        refusal_message(korvan_slot_demosaic_hq, dst_code, src.fourcc, src.width, src.height) +
                            (odd ? "; --fast demosaics frames of odd sizes from 18x2" : ""));
    }
    const frame dst = make_frame(dst_code, src.width, src.height);
    call_demosaic_hq(run.threads, demosaic, dst, src, params);
    const std::string from = " from " + fourcc_label(src.fourcc) + " via " + fourcc_label(dst_code);
    if (yuv) {
        // Puts the planes one after the other in a single block, the layout that the usage text
        // promises for planar output.
        const std::vector<uint8_t> bytes = packed_from_frame(dst);
        write_bytes(c.output, bytes.data(), bytes.size(), run.io);
        report_written(c.output, dst.width, dst.height,
                       "planar " + std::to_string(depth) + "-bit YUV (Y, U, V planes)" + from);
    } else {
        // Packed results become an ordinary RGB picture first, so BGR3 and BGR4 end up as the same
        // kind of file.
        write_picture(c.output, rgb_image_from_packed(dst), c.format, run.io);
        report_written(c.output, dst.width, dst.height,
                       std::to_string(depth) + "-bit RGB " + format_name(c.format) + from);
    }
}

}  // namespace

// Options are checked in full before the first input is opened, so a batch does not stop halfway
// over a bad option. The return value is whatever run_conversions makes of the batch.
int run_demosaic(const arg_list &args) {
    std::vector<option_def> specs = {{"fast", false}, {"hq", false}, {"pattern", true}, {"size", true},
                                     {"format", true}};
    specs.insert(specs.end(), fast_options.begin(), fast_options.end());
    specs.insert(specs.end(), hq_options.begin(), hq_options.end());
    specs.insert(specs.end(), raw_layout_options().begin(), raw_layout_options().end());
    run_options run;
    // Both methods' options are accepted at this stage, because the choice between them is known
    // once the arguments are parsed; the wrong ones are sorted out below.
    const parsed_args a = parse_command_args(args, with_conversion_options(specs), run);
    run.io.working_bytes_per_pixel = 24;  // mosaic, frame, result and picture of 16-bit samples
    if (a.has("hq") && a.has("fast")) throw usage_error("choose one demosaic: --fast or --hq");
    // --hq changes nothing by itself: it states the default and is needed just to detect the clash
    // with --fast.
    const bool hq = !a.has("fast");
    // Goes through the list of the method that was not chosen. --smooth-green without --fast, for
    // example, is refused with a message that names --fast.
    for (const option_def &o : hq ? fast_options : hq_options)
        if (a.has(o.name)) throw usage_error(std::string("--") + o.name + " is an option of " + (hq ? "--fast" : "--hq"));
    const int phase = pattern_option(a);
    if (a.has("size")) {
        const frame_size size = parse_size(a.get("size"));
        // The result is dropped on purpose: the call is made for the errors it raises, and
        // read_mosaic works the layout out again for each input.
        raw_layout_of(a);  // option errors before any file is read
        if (has_raw_geometry(a)) raw_geometry_of(a, size.width, size.height);
    }

    if (hq) {
        const hq_output out = hq_output_of(a);
        const color_params params = hq_color_params(a);
        // The lambda refers to locals of this function, which is fine because run_conversions is
        // done with it before they go.
        return run_conversions(a, a.get("output-format"), [&](const conversion &c) {
            demosaic_hq_file(a, run, c, phase, out, params);
        });
    }

    const uint32_t dst_code =
        fourcc_of(parse_choice(a.get("format", "BGR3"), {"BGR3", "BGR4"}, "--format"));
    // The identity in 64ths with both switches off, so a run without options is a plain demosaic.
    fast_demosaic_params params{{64, 0, 0, 0, 64, 0, 0, 0, 64}, 0, 0};
    if (a.has("matrix")) {
        const auto m = parse_matrix(a.get("matrix"));
        for (int k = 0; k < 9; ++k) params.matrix[k] = m[size_t(k)];
        // The values alone have no effect; this switch makes the module apply them.
        params.apply_matrix = 1;
    }
    params.smooth_green = a.has("smooth-green") ? 1 : 0;
    return run_conversions(a, a.get("output-format"), [&](const conversion &c) {
        // The fast demosaic takes 8-bit samples, so a 16-bit mosaic is reduced here (65535 becomes
        // 255) and the frame gets an 8-bit Bayer code. The picture is a temporary and is gone once
        // the frame exists.
        const frame src = bayer_frame(mosaic_at_depth(read_mosaic(a, c, run.io), 8), phase);
        const module_host &host = module_host::get();
        // Asked for each input, since sizes may differ within a batch. A refusal ends in an error
        // here, so no test of the result follows.
        const korvan_host::prepared_transform demosaic =
            host.require(korvan_slot_demosaic_fast, dst_code, src.fourcc, src.width, src.height);
        const frame dst = make_frame(dst_code, src.width, src.height);
        call_demosaic_fast(run.threads, demosaic, dst, src, params);
        write_picture(c.output, rgb_image_from_packed(dst), c.format, run.io);
        report_written(c.output, dst.width, dst.height,
                       std::string("8-bit RGB ") + format_name(c.format) + " from " +
                           fourcc_label(src.fourcc) + " via " + fourcc_label(dst_code));
    });
}

// Works without the module: the sampling is done by mosaic_from_rgb. The pattern and depth are
// fixed once for the batch, and each output's format decides between a grey picture and raw bytes.
int run_mosaic(const arg_list &args) {
    run_options run;
    const parsed_args a = parse_command_args(
        args,
        with_conversion_options(
            {{"pattern", true}, {"depth", true}, {"raw", false}, {"raw-format", true}, {"bits", true}}),
        run);
    run.io.working_bytes_per_pixel = 16;  // picture and mosaic of 16-bit samples
    const int phase = pattern_option(a);
    const int depth = std::stoi(parse_choice(a.get("depth", "8"), {"8", "16"}, "--depth"));
    // --raw is a short form of --output-format raw, so giving both is accepted when they agree.
    if (a.has("raw") && a.has("output-format") && a.get("output-format") != "raw")
        throw usage_error("--raw and --output-format " + a.get("output-format") + " disagree");
    raw_layout layout = raw_layout_of(a);
    // Without this, a 16-bit mosaic with no --raw-format would be written in the 8-bit default
    // layout and lose its lower half.
    if (depth == 16 && !a.has("raw-format")) layout = raw_layout{raw_format::u16le, 16, 0, 65535};
    // One code drives both the sampling and the report. For bggr it is BA81 at 8 bits and BG16 at
    // 16.
    const uint32_t pattern = korvan::bayer_fourcc(bayer_phase(phase), depth);
    // Passing "raw" as the format makes the outputs raw whatever their names end in.
    return run_conversions(a, a.has("raw") ? "raw" : a.get("output-format"), [&](const conversion &c) {
        // The colour picture is a temporary that is released at the end of this statement, before
        // the mosaic is packed or encoded.
        const image mosaic = mosaic_from_rgb(read_picture(c.input, run.io), pattern, depth);
        if (c.format == file_format::raw) {
            const std::vector<uint8_t> bytes = raw_from_mosaic(mosaic, layout);
            write_bytes(c.output, bytes.data(), bytes.size(), run.io);
            // A raw file has no header, so the report spells out the options needed to read it
            // back. For an 8-bit 640x480 mosaic that is just --size 640x480, as u8 is the default
            // layout.
            std::string how = " --size " + std::to_string(mosaic.width) + "x" + std::to_string(mosaic.height);
            // The fallback name covers --depth 16 without --raw-format, where the layout was
            // switched to u16le above and the user named none.
            if (layout.format != raw_format::u8) how += " --raw-format " + a.get("raw-format", "u16le");
            if (a.has("bits")) how += " --bits " + a.get("bits");
            report_written(c.output, mosaic.width, mosaic.height,
                           "raw " + raw_layout_name(layout) + " " + fourcc_label(pattern) +
                               " mosaic; read it with" + how);
        } else {
            write_picture(c.output, mosaic, c.format, run.io);
            report_written(c.output, mosaic.width, mosaic.height,
                           std::to_string(depth) + "-bit grey " + format_name(c.format) + ", " +
                               fourcc_label(pattern) + " mosaic");
        }
    });
}

}  // namespace korvan_cli
