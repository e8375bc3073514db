// korvan-filter yuv2rgb: planar YUV 4:4:4 raw file to PNG through slot 6.
#include <stdio.h>

#include "tools/cli_error.h"
#include "tools/commands.h"
#include "tools/frames.h"
#include "tools/module_host.h"
#include "tools/cli_options.h"
#include "tools/pixel_convert.h"
#include "tools/png_io.h"

namespace korvan_cli {

const char yuv2rgb_usage[] =
    "usage: korvan-filter yuv2rgb --size WxH --depth 8|16 [--format BGR3|BGR4|RGB6]\n"
    "                             INPUT -o OUTPUT.png\n"
    "\n"
    "Converts a planar YUV 4:4:4 frame to a PNG picture with the module's\n"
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
    "                     8-bit RGB PNG (the fourth byte of BGR4 is padding and\n"
    "                     is dropped), RGB6 a 16-bit RGB PNG; 8-bit input\n"
    "                     converts to BGR3 and BGR4, at widths of 16 and more\n"
    "  -o, --output FILE  the PNG to write; written only when everything worked\n";

int run_yuv2rgb(const arg_list &args) {
    const parsed_args a = parse_command_args(args, {{"size", true},
                                            {"depth", true},
                                            {"format", true},
                                            {"output", true, 'o'}});
    const std::string input = single_input(a.positional);
    const frame_size size = parse_size(a.require("size"));
    const int depth = parse_choice(a.require("depth"), {"8", "16"}, "--depth") == "8" ? 8 : 16;
    const uint32_t dst_code =
        fourcc_of(parse_choice(a.get("format", "BGR3"), {"BGR3", "BGR4", "RGB6"}, "--format"));
    const std::string output = a.require("output");
    const uint32_t src_code = depth == 8 ? KORVAN_FOURCC_YU8P : KORVAN_FOURCC_YUGP;

    const frame src = read_packed_frame(input, src_code, size,
                                        "frame of three " + std::to_string(depth) + "-bit planes");
    const module_host &host = module_host::get();
    const transform_fn convert =
        host.require(korvan_slot_yuv_to_rgb, dst_code, src_code, size.width, size.height);
    const frame dst = make_frame(dst_code, size.width, size.height);
    call_yuv_to_rgb(convert, dst, src);
    const image picture = rgb_image_from_packed(dst);
    write_png(output, picture);
    report_written(output, picture.width, picture.height,
                   std::to_string(picture.depth) + "-bit RGB PNG from " + fourcc_name(src_code) +
                       " via " + fourcc_name(dst_code));
    return exit_ok;
}

}  // namespace korvan_cli
