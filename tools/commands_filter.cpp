// korvan-filter filter: noise reduction and sharpening through slot 3, for
// grey pictures, colour pictures (through planar YUV 4:4:4 and back) and
// planar YUV raw frames.
#include <stdio.h>

#include <algorithm>

#include "camera/files/file_io.h"
#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/rgb_to_yuv.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/module_host.h"
#include "tools/transform_calls.h"

namespace korvan_cli {

using namespace korvan_camera;

// The ranges and defaults given here for --sharpen and --denoise are written by hand and repeat
// those in run_filter's parse_int calls, so a change to one needs the other.
const char filter_usage[] =
    "usage: korvan-filter filter [--sharpen N] [--denoise N] [--size WxH --depth 8|16]\n"
    "                            INPUT -o OUTPUT\n"
    "       korvan-filter filter ... INPUT... --out-dir DIR\n"
    "\n"
    "Reduces noise and sharpens edges with the module's plane filter (slot 3):\n"
    "each luma sample is smoothed toward its 5x5 mean where the picture is flat\n"
    "and pushed away from it along edges. The two outermost rows and columns\n"
    "are kept as they are.\n"
    "\n"
    "INPUT is a PNG or TIFF, or with --size a raw planar YUV 4:4:4 frame:\n"
    "  grey pictures (8 or 16 bits; alpha is dropped) are filtered as \"Y800\"\n"
    "    or \"Y16 \" and written as grey pictures;\n"
    "  colour pictures are converted to planar YUV (\"YU8p\" or \"YUGp\", full\n"
    "    range), filtered, and converted back to RGB with the module's slot 6;\n"
    "    alpha is dropped;\n"
    "  raw frames hold the planes Y, U, V one after the other, rows without\n"
    "    padding (16-bit samples little-endian, as for yuv2rgb); a raw OUTPUT\n"
    "    has the same layout, a PNG or TIFF one is the frame converted to RGB.\n"
    "8-bit frames must be at least 32 pixels wide, 16-bit ones 8.\n"
    "\n"
    "options:\n"
    "  --sharpen N        sharpening level 0..14 (default 0: none; 7 pulls edges\n"
    "                     out by about their own contrast)\n"
    "  --denoise N        noise reduction strength 0..25 (default 0: none); any\n"
    "                     value but 0 also replaces the chroma of YUV frames by\n"
    "                     its 5x5 mean\n"
    "  --size WxH         INPUT is a raw planar YUV frame of this size\n"
    "  --depth 8|16       sample depth of a raw INPUT\n" KORVAN_CONVERSION_OPTIONS_USAGE;

namespace {

// Holds levels that run_filter has already limited to 0..14 and 0..25; they go to the module's
// filter unchanged.
struct filter_settings {
    int32_t sharpen_level;
    int32_t denoise_strength;
};

// The module's plane filter of src into a new frame of its format.
frame filtered(const frame &src, const filter_settings &s, unsigned threads) {
    // The same code stands for source and destination because the filter keeps the format; the
    // transform is prepared for this one picture size.
    const korvan_host::prepared_transform fn = module_host::get().require(korvan_slot_plane_filter, src.fourcc, src.fourcc,
                                                       src.width, src.height);
    // The const covers the frame object, not its samples: call_plane_filter writes its result into
    // these planes.
    const frame dst = make_frame(src.fourcc, src.width, src.height);
    call_plane_filter(threads, fn, dst, src, s.sharpen_level, s.denoise_strength);
    return dst;
}

// The first channel of a picture as a "Y800" or "Y16 " frame, and back.
frame grey_frame(const image &picture) {
    const bool wide = picture.depth == 16;
    frame f = make_frame(wide ? KORVAN_FOURCC_Y16 : KORVAN_FOURCC_Y800, picture.width, picture.height);
    for (int32_t y = 0; y < picture.height; ++y) {
        uint8_t *row = f.planes[0].row(y);
        for (int32_t x = 0; x < picture.width; ++x) {
            // The index steps over whole pixels, so channel 0 is read and an alpha channel
            // skipped: in a picture 4 wide with 2 channels, x = 1, y = 2 reads sample (2 * 4 + 1)
            // * 2 = 18. The size_t casts keep the product from overflowing 32 bits in large
            // pictures.
            const uint16_t v = picture.sample((size_t(y) * size_t(picture.width) + size_t(x)) * size_t(picture.channels));
            if (wide) {
                // The low byte goes first whatever the byte order of the machine: 0x1234 is stored
                // as 0x34, 0x12. grey_picture puts them together in the same order.
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
            } else {
                row[x] = uint8_t(v);
            }
        }
    }
    return f;
}

image grey_picture(const frame &f) {
    // Only "Y16 " is read as two bytes a sample; a frame with another code is taken as 8-bit,
    // which holds for the frames grey_frame makes.
    const bool wide = f.fourcc == KORVAN_FOURCC_Y16;
    image picture(f.width, f.height, 1, wide ? 16 : 8);
    for (int32_t y = 0; y < f.height; ++y) {
        const uint8_t *row = f.planes[0].row(y);
        // The reverse of grey_frame: bytes 0x34 and 0x12 give 0x34 | 0x12 << 8 = 0x1234. The
        // picture has one channel, so the index needs no channel factor.
        for (int32_t x = 0; x < f.width; ++x)
            picture.set_sample(size_t(y) * size_t(f.width) + size_t(x),
                               wide ? uint16_t(row[2 * x] | row[2 * x + 1] << 8) : row[x]);
    }
    return picture;
}

// The threads a request for `threads` runs on (0: one per CPU).
int thread_count(unsigned threads) {
    // With a limit of 16, a request for 64 gives 16 and one for 4 stays 4. The result is always a
    // real count, which yuv444_from_rgb is given in place of the raw request; the module calls get
    // the request itself.
    return int(threads ? std::min(threads, korvan_host::thread_limit()) : korvan_host::hardware_threads());
}

std::string settings_text(const filter_settings &s) {
    return "sharpen " + std::to_string(s.sharpen_level) + ", denoise " + std::to_string(s.denoise_strength);
}

}  // namespace

// Settles all options first, then runs one of two paths for each conversion: raw frames are
// filtered as they are, while pictures are turned into a frame, filtered and turned back.
int run_filter(const arg_list &args) {
    run_options run;
    const parsed_args a = parse_command_args(
        args, with_conversion_options({{"sharpen", true}, {"denoise", true}, {"size", true}, {"depth", true}}),
        run);
    // Three 16-bit samples take 6 bytes a pixel, so 24 allows for four such buffers: the picture,
    // its frame, the filtered frame and the result.
    run.io.working_bytes_per_pixel = 24;  // picture, frames and result of 16-bit samples
    const filter_settings settings{int32_t(parse_int(a.get("sharpen", "0"), 0, 14, "--sharpen")),
                                   int32_t(parse_int(a.get("denoise", "0"), 0, 25, "--denoise"))};
    const bool raw_input = a.has("size");
    // The size and code are filled in only for raw input, and the conversion below reads them only
    // in that case.
    frame_size size{};
    uint32_t raw_code = 0;
    if (raw_input) {
        size = parse_size(a.get("size"));
        // A raw frame has no header to tell its sample depth, so --size makes --depth compulsory.
        raw_code = parse_choice(a.require("depth"), {"8", "16"}, "--depth") == "8" ? KORVAN_FOURCC_YU8P
                                                                                 : KORVAN_FOURCC_YUGP;
    } else if (a.has("depth")) {
        // For a PNG or TIFF the depth comes from the picture, so a lone --depth is refused instead
        // of being ignored.
        throw usage_error("--depth needs --size (a raw INPUT)");
    }

    return run_conversions(a, a.get("output-format"), [&](const conversion &c) {
        if (raw_input) {
            const frame src = read_packed_frame(
                c.input, raw_code, size,
                "frame of three " + std::string(raw_code == KORVAN_FOURCC_YU8P ? "8" : "16") + "-bit planes",
                run.io);
            const frame dst = filtered(src, settings, run.threads);
            // Raw output skips the conversion to RGB: the filtered planes are packed into one run
            // of bytes and written.
            if (c.format == file_format::raw) {
                const std::vector<uint8_t> bytes = packed_from_frame(dst);
                write_bytes(c.output, bytes.data(), bytes.size(), run.io);
                report_written(c.output, dst.width, dst.height,
                               "raw " + fourcc_label(dst.fourcc) + " planes, " + settings_text(settings));
                // This leaves only the lambda, so run_conversions can go on with the next input.
                return;
            }
            const image picture = rgb_picture_of_yuv(dst, run.threads);
            write_picture(c.output, picture, c.format, run.io);
            report_written(c.output, picture.width, picture.height,
                           std::to_string(picture.depth) + "-bit RGB " + format_name(c.format) + " of " +
                               fourcc_label(dst.fourcc) + ", " + settings_text(settings));
            return;
        }
        // Each stage's memory goes as soon as the next has its result: the
        // picture once its frame is filtered, the frame once it is a
        // picture again.
        bool grey;
        image out;
        uint32_t filtered_fourcc;
        {
            // Declared outside the inner block so that the filtered frame outlives the picture it
            // was made from.
            frame dst;
            {
                const image picture = read_picture(c.input, run.io);
                // One or two channels mean grey, without or with alpha; three or more take the
                // colour path.
                grey = picture.channels <= 2;
                // The unfiltered frame is a temporary and is freed at the end of this statement,
                // before the picture itself goes.
                dst = filtered(grey ? grey_frame(picture) : yuv444_from_rgb(picture, thread_count(run.threads)),
                               settings, run.threads);
            }
            out = grey ? grey_picture(dst) : rgb_picture_of_yuv(dst, run.threads);
            // The code is kept apart because the report needs it after dst is gone.
            filtered_fourcc = dst.fourcc;
        }
        write_picture(c.output, out, c.format, run.io);
        report_written(c.output, out.width, out.height,
                       std::to_string(out.depth) + "-bit " + (grey ? "grey " : "RGB ") + format_name(c.format) +
                           " via " + fourcc_label(filtered_fourcc) + ", " + settings_text(settings));
    });
}

}  // namespace korvan_cli
