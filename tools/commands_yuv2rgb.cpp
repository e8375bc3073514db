// korvan-filter yuv2rgb: planar YUV 4:4:4 raw file to a colour picture
// through slot 6.
#include <stdio.h>

#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/module_host.h"
#include "tools/transform_calls.h"

namespace korvan_cli {

using namespace korvan_camera;

// The plane sizes given here are the input's exact layout: a 640x480 frame takes 921600 bytes at
// --depth 8 and 1843200 at --depth 16.
const char yuv2rgb_usage[] =
    "usage: korvan-filter yuv2rgb --size WxH --depth 8|16 [--format BGR3|BGR4|RGB6]\n"
    "                             INPUT -o OUTPUT\n"
    "       korvan-filter yuv2rgb ... INPUT... --out-dir DIR\n"
    "\n"
    "Converts a planar YUV 4:4:4 frame to an RGB picture with the module's\n"
    "slot-6 conversion (\"YU8p\" or \"YUGp\" to the chosen packed format).\n"
    "\n"
    "INPUT holds the three full-size planes one after the other, Y, then U\n"
    "(blue difference), then V (red difference), rows without padding:\n"
    "3 x W x H bytes for --depth 8 (chroma centred on 128), 6 x W x H bytes\n"
    "for --depth 16 (little-endian samples, chroma centred on 32768).\n"
    "\n"
    "options:\n"
    "  --size WxH         frame size in pixels\n"
    "  --depth 8|16       sample depth of INPUT\n"
    "  --format F         conversion to run: BGR3 (default) or BGR4 give an\n"
    "                     8-bit RGB picture (the fourth byte of BGR4 is padding\n"
    "                     and is dropped), RGB6 a 16-bit one; 8-bit input\n"
    "                     converts to BGR3 and BGR4, at widths of 16 and more\n"
    KORVAN_CONVERSION_OPTIONS_USAGE;

// One size, depth and target format serve the whole batch; each conversion reads a planar frame,
// runs the module's conversion into a packed frame and writes that as a picture.
int run_yuv2rgb(const arg_list &args) {
    run_options run;
    const parsed_args a = parse_command_args(
        args, with_conversion_options({{"size", true}, {"depth", true}, {"format", true}}), run);
    run.io.working_bytes_per_pixel = 16;  // frame, packed result and picture of 16-bit samples
    // The input has no header, so size and depth are both compulsory, while the format falls back
    // to BGR3.
    const frame_size size = parse_size(a.require("size"));
    const int depth = parse_choice(a.require("depth"), {"8", "16"}, "--depth") == "8" ? 8 : 16;
    // The option's word is itself the four-character code, so once parse_choice has limited it to
    // the three names, fourcc_of needs no table. The pairing with the input depth is not tested
    // here; it goes to the module lookup as it is.
    const uint32_t dst_code =
        fourcc_of(parse_choice(a.get("format", "BGR3"), {"BGR3", "BGR4", "RGB6"}, "--format"));
    const uint32_t src_code = depth == 8 ? KORVAN_FOURCC_YU8P : KORVAN_FOURCC_YUGP;

    return run_conversions(a, a.get("output-format"), [&](const conversion &c) {
        const frame src = read_packed_frame(c.input, src_code, size,
                                            "frame of three " + std::to_string(depth) + "-bit planes",
                                            run.io);
        const module_host &host = module_host::get();
        // The destination code comes before the source code; swapped, they would ask for the
        // opposite pair of formats.
        const korvan_host::prepared_transform convert =
            host.require(korvan_slot_yuv_to_rgb, dst_code, src_code, size.width, size.height);
        const frame dst = make_frame(dst_code, size.width, size.height);
        call_yuv_to_rgb(run.threads, convert, dst, src);
        // The picture layer does not take the module's packed layout directly, so the samples are
        // first unpacked into an image.
        const image picture = rgb_image_from_packed(dst);
        write_picture(c.output, picture, c.format, run.io);
        // The depth reported is the picture's, not the input's: --depth 16 with BGR3 is reported
        // as 8-bit RGB.
        report_written(c.output, picture.width, picture.height,
                       std::to_string(picture.depth) + "-bit RGB " + format_name(c.format) + " from " +
                           fourcc_label(src_code) + " via " + fourcc_label(dst_code));
    });
}

}  // namespace korvan_cli
