// korvan-filter develop: a camera raw file (DNG or a maker's raw format,
// read with LibRaw) to an sRGB picture, by the camera library's
// develop_raw; this file holds the command line and the output.
#include <algorithm>
#include <utility>

#include "camera/files/file_io.h"
#include "camera/pictures/picture_io.h"
#include "camera/raw/develop.h"
#include "camera/raw/develop_settings.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/transform_calls.h"

namespace korvan_cli {

using namespace korvan_camera;

const char develop_usage[] =
    "usage: korvan-filter develop [--wb camera|daylight|auto|none|R,G,B] [--exposure EV]\n"
    "                             [--highlights clip|blend|rebuild] [--matrix camera|none|m0,...,m8]\n"
    "                             [--contrast C] [--brightness B] [--saturation S] [--hue H]\n"
    "                             [--demosaic lmmse|hq] [--denoise N] [--sharpen N]\n"
    "                             [--half] [--crop X,Y,W,H] [--linear] [--depth 8|16]\n"
    "                             [--quality Q]\n"
    "                             [--pipeline picture|camera-stack] [--wb-stage mosaic|demosaic]\n"
    "                             [--threads N]\n"
    "                             INPUT -o OUTPUT | INPUT... --out-dir DIR\n"
    "\n"
    "Develops a camera raw file (DNG or a maker's raw format of a 2x2 Bayer\n"
    "sensor) into an sRGB picture. The raw samples of the visible area are\n"
    "scaled from the file's black and white levels to full range and white-\n"
    "balanced; a directional LMMSE demosaic interpolates them sRGB-encoded,\n"
    "a 3x3 median (two passes) cleans the colour differences,\n"
    "and the camera matrix, exposure and colour controls follow in linear\n"
    "light, then the sRGB curve. A visible area that starts on an odd sensor\n"
    "row or column, or has an odd size, loses one row or column there. The\n"
    "picture is turned as the file's orientation says.\n"
    "\n"
    "options:\n"
    "  --wb W             white balance, gains on camera red, green, blue:\n"
    "                     camera = the file's as-shot balance (default),\n"
    "                     daylight = the camera's daylight balance from its\n"
    "                     colour data, auto = grey world (the means of red,\n"
    "                     green and blue made equal over unclipped samples),\n"
    "                     none = 1,1,1, or three gains R,G,B from 0.0625 to 16\n"
    "  --exposure EV      -8 to 8: a gain of 2^EV in linear light (default 0)\n"
    "  --highlights H     clip = every colour clipped at the white level, so\n"
    "                     clipped areas stay neutral (default); blend = colours\n"
    "                     past it rebuilt from the pixel's unclipped colours,\n"
    "                     fading to white (shows with a negative --exposure);\n"
    "                     rebuild = clipped colours rebuilt from the unclipped\n"
    "                     colours of the pixels around the clipped area\n"
    "  --demosaic D       lmmse = directional LMMSE, the best picture (default);\n"
    "                     hq = the module's 5x5 high-quality demosaic (slot 1)\n"
    "  --denoise N        0 to 25: noise reduction by the module's plane filter\n"
    "                     (slot 3) on the developed picture, through planar YUV\n"
    "                     and back (default 0: none)\n"
    "  --sharpen N        0 to 14: sharpening by the same filter (default 0)\n"
    "  --matrix M         camera colour to linear sRGB, applied after --wb:\n"
    "                     camera = the file's matrix (default), none = no\n"
    "                     matrix, or nine numbers from -16 to 16, rows R, G, B\n"
    "  --contrast C       -2 to 2, 0 = unchanged (pivots about half of full scale)\n"
    "  --brightness B     -1 to 1, luma offset in units of full scale\n"
    "  --saturation S     -4 to 4, chroma gain, 1 = unchanged, 0 = grey\n"
    "  --hue H            -1 to 1, chroma rotation in half-turns, 0 = unchanged\n"
    "  --half             one pixel per 2x2 colour quad (red, mean of the greens,\n"
    "                     blue): half the width and height, no interpolation;\n"
    "                     the fastest look at a file\n"
    "  --crop X,Y,W,H     keep W x H pixels from (X, Y) of the developed, turned\n"
    "                     picture (of the half-size one with --half)\n"
    "  --linear           leave out the sRGB curve: linear output\n"
    "  --depth D          8 (default) or 16 bits per sample (JPEG: 8)\n"
    "  --quality Q        JPEG quality, 1 to 100 (default 92; 4:4:4 chroma from 90)\n"
    "  --pipeline P       picture = the best picture, as above (default);\n"
    "                     camera-stack = the module's one-pass colour pipeline,\n"
    "                     as a camera software stack runs it: slot 1 interpolates\n"
    "                     linear samples and applies matrix, exposure and colour\n"
    "                     controls itself, for seeing what such a stack shows\n"
    "                     (more false colour at saturated edges)\n"
    "  --interpolate I    older name: srgb = --pipeline picture, linear =\n"
    "                     --pipeline camera-stack\n"
    "  --wb-stage S       camera-stack only: mosaic = balance the raw samples\n"
    "                     before the demosaic (default), demosaic = hand the\n"
    "                     gains to slot 1 with its colour matrix\n"
    "  --accept-damaged   develop files whose raw data is damaged or cut short\n"
    "                     (refused by default), with a warning for each\n"
    "  --headerless-raw   read a file that only its length identifies as a\n"
    "                     camera's headerless sensor dump (refused by default)\n"
    "  --decode-seconds N processor time the raw decoder may spend on one file,\n"
    "                     1 to 86400 (default 10, plus 1 for every 4 MiB)\n"
    "  --decode-in-process  decode in this process, without the raw decoder's\n"
    "                     limits: for trusted files only\n"
    KORVAN_CONVERSION_OPTIONS_USAGE
    "\n"
    "PNG, TIFF and JPEG outputs record their colour space (sRGB, or linear\n"
    "sRGB with --linear: an sRGB chunk or ICC profile in PNG, an ICC profile\n"
    "in TIFF and JPEG) and the camera's Exif data: make, model, exposure\n"
    "time, f-number, ISO, focal length, the date taken, and orientation 1,\n"
    "since the picture is already turned.\n"
    "\n"
    "Option values are checked before any file is read. Files that are not\n"
    "2x2 Bayer mosaics (X-Trans, three-layer sensors, linear DNGs) or that\n"
    "cannot be read are refused with exit status 1, and nothing is written\n"
    "for them; so are damaged ones: data the decoder reports as corrupt or\n"
    "missing, strips or tiles outside the file or sharing data, sizes the\n"
    "data cannot hold, lossless JPEG streams without their headers, tables or\n"
    "end. Raw files are decoded in a separate process (korvan-raw-decoder,\n"
    "beside this program, or $KORVAN_RAW_DECODER) under limits of processor\n"
    "time, memory and system calls: a file that crashes or stalls the decoder\n"
    "fails alone, and a batch goes on.\n";

namespace {

// Three gains, or one of the words --wb takes.
void parse_white_balance(const std::string &text, develop_options &o) {
    const struct {
        const char *word;
        colour_source source;
    } words[] = {{"camera", colour_source::camera},
                 {"daylight", colour_source::daylight},
                 {"auto", colour_source::automatic},
                 {"none", colour_source::none}};
    for (const auto &w : words)
        if (text == w.word) {
            o.white_balance = w.source;
            return;
        }
    if (text.find(',') == std::string::npos)
        throw usage_error("--wb takes camera, daylight, auto, none or three gains R,G,B "
                          "(e.g. 2,1,1.5), not \"" + text + "\"");
    o.white_balance = colour_source::given;
    try {
        o.gains = parse_floats<3>(text, "--wb");
    } catch (const failure &e) {
        throw usage_error(std::string(e.what()) + "; --wb takes three gains R,G,B from 0.0625 to 16");
    }
}

crop_area parse_crop(const std::string &text) {
    long v[4];
    size_t start = 0;
    const char *names[4] = {"x", "y", "width", "height"};
    for (int k = 0; k < 4; ++k) {
        const size_t comma = text.find(',', start);
        if ((comma == std::string::npos) != (k == 3))
            throw usage_error("--crop takes X,Y,WIDTH,HEIGHT (four integers, e.g. 0,0,640,480), "
                              "not \"" + text + "\"");
        v[k] = parse_int(text.substr(start, k == 3 ? std::string::npos : comma - start), k < 2 ? 0 : 1,
                         1L << 24, std::string("--crop ") + names[k]);
        start = comma + 1;
    }
    return {int32_t(v[0]), int32_t(v[1]), int32_t(v[2]), int32_t(v[3])};
}

develop_options parse_develop(const parsed_args &a, const run_options &run) {
    develop_options o;
    parse_white_balance(a.get("wb", "camera"), o);
    // The words and ranges are the settings table's (develop_settings.h).
    const auto choice = [&](const char *name) {
        return setting_choice(name, a.get(name, develop_setting_named(name).fallback), setting_names::options);
    };
    if (a.has("pipeline") && a.has("interpolate"))
        throw usage_error("give --pipeline or its older name --interpolate, not both");
    if (a.has("interpolate"))
        o.mode = parse_choice(a.get("interpolate"), {"srgb", "linear"}, "--interpolate") == "linear"
                     ? develop_mode::camera_stack
                     : develop_mode::picture;
    else
        o.mode = pipeline_named(choice("pipeline"));
    if (a.has("demosaic")) o.demosaic = demosaic_named(choice("demosaic"));
    o.gains_in_demosaic = choice("wb-stage") == 1;
    const std::string matrix = a.get("matrix", "camera");
    if (matrix == "none") {
        o.matrix = colour_source::none;
    } else if (matrix != "camera") {
        if (matrix.find(',') == std::string::npos)
            throw usage_error("--matrix takes camera, none or nine numbers m0,...,m8, not \"" + matrix +
                              "\"");
        o.matrix = colour_source::given;
        o.camera_to_rgb = parse_floats<9>(matrix, "--matrix");
    }
    o.exposure = parse_float(a.get("exposure", "0"), "--exposure (EV)");
    o.highlights = highlights_named(choice("highlights"));
    o.contrast = parse_float(a.get("contrast", "0"), "--contrast");
    o.brightness = parse_float(a.get("brightness", "0"), "--brightness");
    o.saturation = parse_float(a.get("saturation", "1"), "--saturation");
    o.hue = parse_float(a.get("hue", "0"), "--hue");
    for (const char *name : {"denoise", "sharpen"}) {
        const develop_setting &s = develop_setting_named(name);
        (name[0] == 'd' ? o.denoise : o.sharpen) =
            int(parse_int(a.get(name, s.fallback), long(s.low), long(s.high), std::string("--") + name));
    }
    o.linear = a.has("linear");
    o.half = a.has("half");
    if (a.has("crop")) o.crop = parse_crop(a.get("crop"));
    o.depth = int(parse_int(a.get("depth", "8"), 8, 16, "--depth"));
    if (o.depth != 8 && o.depth != 16) throw usage_error("--depth must be 8 or 16, not " + a.get("depth"));
    // --threads is an option of every command (parse_command_args).
    o.threads = run.threads;
    const status checked = check_develop_options(o);
    if (!checked) throw usage_error(checked.error().message());
    return o;
}

// Develops one file (see the usage text).
void develop_file(const develop_options &o, int quality, const io_options &io, const conversion &c) {
    if (c.format == file_format::jpeg && o.depth != 8)
        throw usage_error("JPEG holds 8-bit samples: --depth 16 needs a PNG or TIFF output");
    const korvan_host::runner_cache::lease runner = runner_on(o.threads);  // the module first
    raw_file file = raw_file::open(c.input, io);
    const image picture = develop_raw(file, o, *runner);
    if (!file.damage().empty())
        warn(file.name() + " is damaged (" + file.damage() + "); developed anyway (--accept-damaged)");
    const raw_metadata &m = file.metadata();
    picture_notes notes;
    notes.space = o.linear ? colour_space::linear_srgb : colour_space::srgb;
    notes.has_shot = true;
    notes.shot = {m.make, m.model, m.shutter_seconds, m.aperture, m.iso_speed, m.focal_length_mm, m.timestamp};
    notes.jpeg_quality = quality;
    write_picture(c.output, picture, c.format, io, notes);
    report_written(c.output, picture.width, picture.height,
                   std::to_string(o.depth) + "-bit " + (o.linear ? "linear" : "sRGB") + " RGB " +
                       format_name(c.format) + " from " + file.metadata().camera + ", " +
                       fourcc_label(file.metadata().fourcc) + (o.half ? ", half size" : ""));
}

}  // namespace

int run_develop(const arg_list &args) {
    run_options run;
    const parsed_args a = parse_command_args(args, with_conversion_options({{"wb", true},
                                                                            {"wb-stage", true},
                                                                            {"matrix", true},
                                                                            {"exposure", true},
                                                                            {"highlights", true},
                                                                            {"contrast", true},
                                                                            {"brightness", true},
                                                                            {"saturation", true},
                                                                            {"hue", true},
                                                                            {"linear", false},
                                                                            {"half", false},
                                                                            {"crop", true},
                                                                            {"pipeline", true},
                                                                            {"demosaic", true},
                                                                            {"denoise", true},
                                                                            {"sharpen", true},
                                                                            {"interpolate", true},
                                                                            {"depth", true},
                                                                            {"quality", true},
                                                                            {"accept-damaged", false},
                                                                            {"headerless-raw", false},
                                                                            {"decode-seconds", true},
                                                                            {"decode-in-process", false}}),
                                             run);
    run.io.accept_damaged = a.has("accept-damaged");
    run.io.accept_headerless_raw = a.has("headerless-raw");
    run.io.decode_raw_in_process = a.has("decode-in-process");
    if (a.has("decode-seconds"))
        run.io.raw_decoder_seconds = unsigned(parse_int(a.get("decode-seconds"), 1, 86400, "--decode-seconds"));
    const develop_options o = parse_develop(a, run);
    run.io.working_bytes_per_pixel = develop_working_bytes(o);
    const int quality = int(parse_int(a.get("quality", "92"), 1, 100, "--quality"));
    return run_conversions(a, a.get("output-format"),
                           [&](const conversion &c) { develop_file(o, quality, run.io, c); });
}

}  // namespace korvan_cli
