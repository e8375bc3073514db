// korvan-filter develop: a camera raw file (DNG or a maker's raw format)
// to an sRGB picture through the camera library's development.
#include "camera/camera_raw.h"
#include "camera/develop.h"
#include "camera/file_io.h"
#include "camera/image.h"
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

develop_options parse_develop(const parsed_args &a, const run_options &run) {
    develop_options o;
    const std::string wb = a.get("wb", "camera");
    o.white_balance = wb == "camera" ? colour_source::camera : wb == "none" ? colour_source::none : colour_source::given;
    if (o.white_balance == colour_source::given) {
        o.gains = parse_floats<3>(wb, "--wb");
        for (float v : o.gains)
            if (!(v > 0)) throw usage_error("--wb gains must be above 0, not \"" + wb + "\"");
    }
    o.gains_in_demosaic =
        parse_choice(a.get("wb-stage", "mosaic"), {"mosaic", "demosaic"}, "--wb-stage") == "demosaic";
    const std::string matrix = a.get("matrix", "camera");
    o.matrix = matrix == "camera" ? colour_source::camera : matrix == "none" ? colour_source::none : colour_source::given;
    if (o.matrix == colour_source::given) o.camera_to_rgb = parse_floats<9>(matrix, "--matrix");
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
    if (o.interpolate_srgb && o.gains_in_demosaic)
        throw usage_error("--wb-stage demosaic needs --interpolate linear");
    o.depth = int(parse_int(a.get("depth", "8"), 8, 16, "--depth"));
    if (o.depth != 8 && o.depth != 16) throw usage_error("--depth must be one of 8, 16");
    // --threads is an option of every command (parse_command_args).
    o.threads = run.threads;
    return o;
}

// Develops one file (see the usage text).
void develop_file(const develop_options &o, const io_options &io, const conversion &c) {
    const module_host &host = module_host::get();
    raw_file file = raw_file::open(c.input, io);
    const image picture = develop_raw(file, o, host.runner_module());
    write_picture(c.output, picture, c.format, io);
    report_written(c.output, picture.width, picture.height,
                   std::to_string(o.depth) + "-bit " + (o.linear ? "linear" : "sRGB") + " RGB " +
                       format_name(c.format) + " from " + file.metadata().camera + ", " +
                       fourcc_name(file.metadata().fourcc));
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
