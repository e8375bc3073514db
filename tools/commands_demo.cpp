// korvan-filter demo: a built-in test chart through every conversion the
// module offers, with the results written as PNG files and the speed of
// each conversion printed.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>

#include "camera/files/file_io.h"
#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/rgb_to_yuv.h"
#include "camera/frames/test_chart.h"
#include "camera/pictures/png_io.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/commands.h"
#include "tools/module_host.h"
#include "tools/transform_calls.h"

namespace korvan_cli {

using namespace korvan_camera;

// Runs a generated chart through a table of module conversions, times each one and saves its
// result as a PNG. run_demo first builds the source frames, then walks demo_steps; a row supplies
// its source frame, the wrapper that makes the module call and the function that turns the result
// into a picture. The module is asked for a conversion before its destination frame is made, and a
// refused pair is counted and passed over. Charts and results go through the same write step, so
// one counter covers both.
const char demo_usage[] =
    "usage: korvan-filter demo [--out DIR] [--size WxH] [--runs N]\n"
    "\n"
    "Generates a test chart (colour bars, ramps, a zone plate), converts it to\n"
    "planar YUV 4:4:4 (8 and 16 bits, full range) and to BA81 and BG16 Bayer\n"
    "mosaics (8 and 16 bits), makes a noisy copy of it in planar YUV for the\n"
    "plane filter (slot 3), runs every conversion of the module that accepts\n"
    "them, and writes the chart, the mosaic, the noisy chart and every result\n"
    "as PNG files into DIR\n"
    "(the filtered frames converted back to RGB by slot 6). Conversions the\n"
    "module does not offer are listed as skipped. For each conversion it prints\n"
    "the median time of N runs and the throughput in megapixels per second, on\n"
    "one thread and on every core (on --threads N threads when given).\n"
    "\n"
    "options:\n"
    "  --out DIR   folder for the PNG files (default korvan-demo; created when\n"
    "              missing)\n"
    "  --size WxH  chart size (default 1920x1080)\n"
    "  --runs N    timed runs per conversion, 1 to 1000 (default 5)\n";

namespace {

// What the steps start from, made once.
struct demo_inputs {
    // Made from a chart generated at 8 bits; yuv16 comes from its own 16-bit chart, not from
    // widening this one.
    frame yuv8;
    frame yuv16;
    // Sampled in BA81 order, so a row that uses it has to name KORVAN_FOURCC_BA81 as its source.
    frame mosaic;
    // The BG16 counterpart, sampled from the 16-bit chart so that its low bits carry real detail.
    frame mosaic16;
    frame noisy_yuv8;
    frame noisy_yuv16;
};

// These accessors let the constant table refer to frames that do not exist until run_demo has
// built them. They return references into demo_inputs, so that object has to outlive the loop over
// the steps.
const frame &yuv8_input(const demo_inputs &in) { return in.yuv8; }
const frame &yuv16_input(const demo_inputs &in) { return in.yuv16; }
const frame &mosaic_input(const demo_inputs &in) { return in.mosaic; }
const frame &mosaic16_input(const demo_inputs &in) { return in.mosaic16; }
const frame &noisy_yuv8_input(const demo_inputs &in) { return in.noisy_yuv8; }
const frame &noisy_yuv16_input(const demo_inputs &in) { return in.noisy_yuv16; }

// Gives the slot's call the signature that demo_step::invoke expects. The destination comes before
// the source, and as both are frames the compiler would not notice a swap.
void invoke_yuv_to_rgb(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    call_yuv_to_rgb(threads, fn, dst, src);
}

void invoke_fast_plain(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    // The matrix is in 64ths, so this is the identity, and both switches after it are 0: neither
    // the matrix nor the green smoothing is applied.
    call_demosaic_fast(threads, fn, dst, src, fast_demosaic_params{{64, 0, 0, 0, 64, 0, 0, 0, 64}, 0, 0});
}

// A matrix that raises saturation by a quarter (rows sum to 64, so grey
// stays grey), together with the green smoothing.
void invoke_fast_matrix_smooth(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    // Each output is a row's weighted sum divided by 64: for R, G, B = 200, 100, 100, red becomes
    // (80*200 - 8*100 - 8*100) / 64 = 225. The two ones switch on the matrix and the smoothing.
    call_demosaic_fast(threads, fn, dst, src,
                       fast_demosaic_params{{80, -8, -8, -8, 80, -8, -8, -8, 80}, 1, 1});
}

// The plain setting of the high-quality demosaic, used for 8-bit and 16-bit rows alike, since the
// frames' own formats carry the depth.
void invoke_hq_neutral(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    call_demosaic_hq(threads, fn, dst, src, korvan_host::neutral_color_params());
}

// A warm, livelier setting: a colour matrix that raises saturation, gains
// that warm the picture, more contrast and a slight hue turn.
void invoke_hq_colour(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    // Starting from the neutral set keeps the fields not named below, such as the green gain and
    // the brightness, at their neutral values.
    color_params p = korvan_host::neutral_color_params();
    // Each row sums to 1.0, so the matrix by itself leaves grey alone. The warmth comes from the
    // gains: a grey of 0.5 has its red scaled to 0.575 and its blue to 0.425.
    const float m[3][3] = {{1.3f, -0.2f, -0.1f}, {-0.15f, 1.3f, -0.15f}, {-0.1f, -0.2f, 1.3f}};
    // Copies nine floats row by row, which needs color_matrix to be a 3x3 float array of the same
    // layout as m.
    memcpy(p.color_matrix, m, sizeof m);
    // The values have no switch of their own: the matrix is turned on by this flag, as in the
    // --color-matrix handling of the demosaic command.
    p.color_matrix_enabled = 1;
    p.gain_r = 1.15f;
    p.gain_b = 0.85f;
    p.contrast = 0.25f;
    p.saturation = 1.2f;
    p.hue = 0.04f;
    call_demosaic_hq(threads, fn, dst, src, p);
}

// The plane filter's settings in the demo: noise reduction and sharpening
// of about the edges' own contrast.
constexpr int32_t demo_sharpen_level = 7, demo_denoise_strength = 12;

void invoke_plane_filter(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src) {
    // The two levels are also spelled out as text in the notes of the plane filter rows ("nr 12 +
    // sharpen 7"), so a change to either constant needs the same change there.
    call_plane_filter(threads, fn, dst, src, demo_sharpen_level, demo_denoise_strength);
}

// The thread count is unused here; it is in the signature because rgb_picture_of_yuv, the other
// choice for demo_step::picture, takes one.
image packed_picture(const frame &packed, unsigned) { return rgb_image_from_packed(packed); }

// One conversion of the demo. New slots add rows to demo_steps below.
struct demo_step {
    // Has to differ from row to row and from the three chart names, or a later picture would
    // replace an earlier one.
    const char *file;  // PNG written into the folder
    int slot;
    // Used twice: to select the conversion and to make the destination frame, so the two cannot
    // disagree.
    uint32_t dst;
    // Has to be the format of the frame that input returns. The module is asked with this code,
    // while the size comes from the frame itself.
    uint32_t src;
    // Shown in brackets after the formats. Use an empty string for no note, not a null pointer,
    // because conversion_label reads its first character.
    const char *note;
    const frame &(*input)(const demo_inputs &);
    // Must be the wrapper written for this row's slot. All wrappers share one signature, so the
    // compiler does not catch a wrong pairing.
    void (*invoke)(unsigned threads, const korvan_host::prepared_transform &fn, const frame &dst, const frame &src);
    // Chosen by the destination format: packed_picture for packed RGB, rgb_picture_of_yuv for the
    // planar results of the plane filter.
    image (*picture)(const frame &dst, unsigned threads);
};

// Rows run and print in this order. Adding one needs no change in run_demo unless it wants a
// source frame that demo_inputs does not hold yet.
const demo_step demo_steps[] = {
    {"yuv8_to_bgr3.png", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_YU8P, "",
     yuv8_input, invoke_yuv_to_rgb, packed_picture},
    {"yuv8_to_bgr4.png", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_YU8P, "",
     yuv8_input, invoke_yuv_to_rgb, packed_picture},
    {"yuv16_to_bgr3.png", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_YUGP, "",
     yuv16_input, invoke_yuv_to_rgb, packed_picture},
    {"yuv16_to_bgr4.png", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_YUGP, "",
     yuv16_input, invoke_yuv_to_rgb, packed_picture},
    {"yuv16_to_rgb6.png", korvan_slot_yuv_to_rgb, KORVAN_FOURCC_RGB6, KORVAN_FOURCC_YUGP,
     "16-bit PNG", yuv16_input, invoke_yuv_to_rgb, packed_picture},
    {"demosaic_fast_bgr3.png", korvan_slot_demosaic_fast, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BA81,
     "", mosaic_input, invoke_fast_plain, packed_picture},
    {"demosaic_fast_bgr4.png", korvan_slot_demosaic_fast, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_BA81,
     "", mosaic_input, invoke_fast_plain, packed_picture},
    {"demosaic_fast_bgr3_matrix_smooth.png", korvan_slot_demosaic_fast, KORVAN_FOURCC_BGR3,
     KORVAN_FOURCC_BA81, "matrix + smoothing", mosaic_input, invoke_fast_matrix_smooth,
     packed_picture},
    {"demosaic_fast_bgr4_matrix_smooth.png", korvan_slot_demosaic_fast, KORVAN_FOURCC_BGR4,
     KORVAN_FOURCC_BA81, "matrix + smoothing", mosaic_input, invoke_fast_matrix_smooth,
     packed_picture},
    {"demosaic_hq8_bgr3.png", korvan_slot_demosaic_hq, KORVAN_FOURCC_BGR3, KORVAN_FOURCC_BA81, "",
     mosaic_input, invoke_hq_neutral, packed_picture},
    {"demosaic_hq8_bgr4.png", korvan_slot_demosaic_hq, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_BA81, "",
     mosaic_input, invoke_hq_neutral, packed_picture},
    {"demosaic_hq8_bgr4_colour.png", korvan_slot_demosaic_hq, KORVAN_FOURCC_BGR4, KORVAN_FOURCC_BA81,
     "colour setting", mosaic_input, invoke_hq_colour, packed_picture},
    {"demosaic_hq16_rgb6.png", korvan_slot_demosaic_hq, KORVAN_FOURCC_RGB6, KORVAN_FOURCC_BG16,
     "16-bit PNG", mosaic16_input, invoke_hq_neutral, packed_picture},
    {"demosaic_hq16_rgb6_colour.png", korvan_slot_demosaic_hq, KORVAN_FOURCC_RGB6, KORVAN_FOURCC_BG16,
     "16-bit PNG, colour", mosaic16_input, invoke_hq_colour, packed_picture},
    {"plane_filter8_yu8p.png", korvan_slot_plane_filter, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P,
     "nr 12 + sharpen 7", noisy_yuv8_input, invoke_plane_filter, rgb_picture_of_yuv},
    {"plane_filter16_yugp.png", korvan_slot_plane_filter, KORVAN_FOURCC_YUGP, KORVAN_FOURCC_YUGP,
     "nr 12 + sharpen 7", noisy_yuv16_input, invoke_plane_filter, rgb_picture_of_yuv},
};

// Median wall time of runs calls, after one untimed call that warms the
// caches and faults the destination pages in.
double median_seconds(int runs, const demo_step &step, unsigned threads, const korvan_host::prepared_transform &fn,
                      const frame &dst, const frame &src) {
    step.invoke(threads, fn, dst, src);
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        // The steady clock does not jump when the system time is adjusted, so a run cannot come
        // out negative.
        const auto start = std::chrono::steady_clock::now();
        step.invoke(threads, fn, dst, src);
        const auto stop = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    // An even count averages the two middle values: sorted times 1, 2, 3, 10 give (2 + 3) / 2 =
    // 2.5, so one slow run hardly shows. At least one run is needed, as n / 2 - 1 would wrap for
    // an empty list; run_demo accepts 1 to 1000.
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
}

std::string conversion_label(const demo_step &step) {
    std::string label = "slot " + std::to_string(step.slot) + "  " + fourcc_name(step.src) +
                        " -> " + fourcc_name(step.dst);
    // Without this test, rows with an empty note would end in a pair of empty brackets.
    if (*step.note) label += " (" + std::string(step.note) + ")";
    return label;
}

}  // namespace

// Checks the options and the chart size before the folder is made, so a mistyped command leaves
// nothing behind. Input frames are then built once and shared by the steps, which read them
// through const references.
int run_demo(const arg_list &args) {
    run_options run;
    const parsed_args a = parse_command_args(args, {{"out", true}, {"size", true}, {"runs", true}}, run);
    // Has to be set before check_input_pixels, which receives run.io and with it this estimate.
    run.io.working_bytes_per_pixel = 56;  // the six input frames, one result and its picture
    if (!a.positional.empty()) throw usage_error("demo takes no file arguments");
    const std::string folder = a.get("out", "korvan-demo");
    const frame_size size = parse_size(a.get("size", "1920x1080"));
    const int runs = int(parse_int(a.get("runs", "5"), 1, 1000, "--runs"));
    check_input_pixels("the chart", size.width, size.height, run.io);
    // Fetched before make_folder, so a failure to get the module does not leave an empty folder.
    const module_host &host = module_host::get();
    make_folder(folder);
    // Each conversion is timed on one thread and on all of them.
    // Counts above the runner's limit are cut to it, as the runner does.
    const unsigned all_threads =
        run.threads ? std::min(run.threads, korvan_host::thread_limit()) : korvan_host::hardware_threads();

    printf("korvan-filter demo: module variant %s (%s), %dx%d test chart, median of %d runs on 1 and %u threads\n",
           host.variant(), host.path().c_str(), size.width, size.height, runs, all_threads);
    // Counts the chart, the mosaic and the noisy chart too: with nothing skipped, 3 + 16 steps
    // give 19.
    int written = 0;
    int skipped = 0;
    // Captures by reference, so calls made while the inputs are built and calls from the loop
    // below advance the same counter.
    auto write = [&](const std::string &name, const image &picture, const std::string &label,
                     const std::string &what) {
        const std::string path = folder + "/" + name;
        note_contained_output(path);
        write_png(path, picture, run.io);
        // Printed after write_png returns, so a listed path has been written.
        printf("  %-42s %-31s -> %s\n", label.c_str(), what.c_str(), path.c_str());
        ++written;
    };
    // The charts are written and turned into the conversions' inputs, and
    // go: only the frames stay while the conversions run.
    const demo_inputs inputs = [&] {
        const image chart8 = make_test_chart(size.width, size.height, 8);
        write("chart.png", chart8, "test chart", "8-bit RGB");
        const image mosaic = mosaic_from_rgb(chart8, KORVAN_FOURCC_BA81);
        write("mosaic_ba81.png", mosaic, "test chart as BA81 mosaic", "8-bit grey");
        // Not const, so that the frame can be moved into demo_inputs at the end instead of being
        // copied.
        frame yuv8 = yuv444_from_rgb(chart8);
        frame bayer8 = frame_from_grey8(mosaic, KORVAN_FOURCC_BA81);
        frame noisy_yuv8;
        {
            // The inner block releases this picture before the 16-bit charts are made, which keeps
            // the peak memory down.
            const image noisy8 = noisy_test_chart(size.width, size.height, 8);
            write("chart_noisy.png", noisy8, "test chart with noise (plane filter input)", "8-bit RGB");
            noisy_yuv8 = yuv444_from_rgb(noisy8);
        }
        frame yuv16, bayer16;
        {
            const image chart16 = make_test_chart(size.width, size.height, 16);
            yuv16 = yuv444_from_rgb(chart16);
            // Phase 0 has to stand for the same colour order as the BG16 pattern used for the
            // sampling; otherwise the demosaic would read red samples as blue.
            bayer16 = bayer_frame(mosaic_from_rgb(chart16, KORVAN_FOURCC_BG16, 16), 0);
        }
        // The order must follow the members of demo_inputs. They are all frames, so a swapped pair
        // would compile and feed a step the wrong format.
        return demo_inputs{std::move(yuv8), std::move(yuv16), std::move(bayer8), std::move(bayer16),
                           std::move(noisy_yuv8), yuv444_from_rgb(noisy_test_chart(size.width, size.height, 16))};
    }();

    for (const demo_step &step : demo_steps) {
        const frame &src = step.input(inputs);
        const std::string label = conversion_label(step);
        // The size is part of the question, so a small or odd --size can make the module refuse a
        // pair that it takes at the default size.
        const korvan_host::prepared_transform fn = host.select(step.slot, step.dst, step.src, src.width, src.height);
        if (!fn) {
            printf("  %-42s skipped: not offered by this module (slot %d refused the pair)\n",
                   label.c_str(), step.slot);
            ++skipped;
            continue;
        }
        // The frame has the source's size and serves both timings. Its const covers the
        // description of the frame, not the pixels, which the conversion fills.
        const frame dst = make_frame(step.dst, src.width, src.height);
        // A clock tick below the resolution of steady_clock still divides.
        const double one = std::max(median_seconds(runs, step, 1, fn, dst, src), 1e-9);
        // Overwrites the single-thread result in the same frame, so the saved picture comes from
        // this multi-threaded pass.
        const double all = std::max(median_seconds(runs, step, all_threads, fn, dst, src), 1e-9);
        // Multiplied as doubles, because an integer product could overflow: 50000 x 50000 is
        // already 2.5e9.
        const double pixels = double(src.width) * double(src.height);
        char speed[128];
        // Seconds become milliseconds and pixels become megapixels: 1920x1080 in 2 ms is 2073600 /
        // 0.002 / 1e6 = 1036.8 Mpixel/s.
        snprintf(speed, sizeof speed, "1 thread %8.3f ms %7.1f Mpixel/s, %u threads %8.3f ms %7.1f Mpixel/s",
                 one * 1e3, pixels / one / 1e6, all_threads, all * 1e3, pixels / all / 1e6);
        // Conversion to a picture and PNG encoding come after both timings, so they do not count
        // towards the printed speed.
        write(step.file, step.picture(dst, all_threads), label, speed);
    }
    printf("wrote %d PNG files into %s; %d conversions skipped\n", written, folder.c_str(),
           skipped);
    // Skipped conversions do not make the command fail; scripts have to read the count in the last
    // line.
    return exit_ok;
}

}  // namespace korvan_cli
