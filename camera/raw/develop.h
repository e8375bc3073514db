// Camera raw development: a raw file to an sRGB picture, with the settings
// of korvan-filter develop. Every program that develops a raw file (the
// CLI, the bindings) goes through develop, so that they give the same
// picture for the same options; develop_settings.h is the table of the
// settings' words and ranges that their front ends read.
//
// The steps of the default (picture) mode:
// 1. the raw samples scaled from the black and white levels of each site to
//    0..65535 and white-balanced, each colour's gain folded into its table
//    and saturating at full scale (so that with clip highlights a clipped
//    area stays white), then sRGB-encoded in the same table (with rebuild
//    highlights the clipped colours are first rebuilt on the linear
//    samples, highlights.h);
// 2. the directional LMMSE demosaic (lmmse_demosaic.h), or the module's
//    high-quality demosaic (slot 1) with parameters that only interpolate
//    (interpolation_params), in chunks on the threads;
// 3. two passes of a 3x3 median over the colour differences red - green and
//    blue - green, which removes the isolated false colours interpolation
//    leaves at sharp edges;
// 4. per pixel: sRGB decoded; the camera matrix, 2^exposure and the colour
//    controls (colour_controls_matrix) as one affine transform in single
//    precision, in linear light; clipped to 0..1; the output table (the sRGB
//    curve, or a linear reduction) to `depth` bits;
// 5. with denoise or sharpen, the module's plane filter (slot 3) on the
//    picture as planar YUV, and slot 6 back;
// 6. turned as the file says, then cropped.
// With half, steps 1-3 become levels and balance on linear samples and
// one pixel per 2x2 quad (red, the mean of the greens, blue).
#pragma once

#include <stdint.h>

#include <array>
#include <string>

#include "camera/files/error.h"
#include "camera/files/file_io.h"
#include "camera/pictures/image.h"
#include "camera/raw/camera_raw.h"
#include "host/korvan_host.h"

namespace korvan_camera {

// Where a colour setting comes from.
enum class colour_source {
    camera,     // the file's own (as-shot white balance, camera-to-sRGB matrix)
    none,       // none at all (gains 1, no matrix)
    given,      // the values of the options
    daylight,   // white balance only: the camera's daylight balance from its colour data
    automatic,  // white balance only: grey world, the means of red, green and blue
                // made equal over the samples below 98% of full scale
};

// Where the colour work is done.
enum class develop_mode {
    // The best picture (default): the steps above.
    picture,
    // The module's own one-pass colour pipeline, as a camera software stack
    // runs it: the demosaic interpolates linear samples and applies the
    // matrix, exposure (as its gains) and the colour options while it
    // interpolates. For seeing what such a stack shows; it leaves more false
    // colour at saturated edges.
    camera_stack,
};

// The interpolation of the mosaic.
enum class demosaic_method {
    best,   // lmmse in the picture pipeline; the camera stack has only the module's
    lmmse,  // directional LMMSE (lmmse_demosaic.h), the best picture
    hq,     // the module's high-quality 5x5 demosaic (slot 1)
};

enum class highlight_mode {
    clip,     // every colour clipped at the white level: clipped areas stay neutral
    blend,    // colours past it rebuilt from the pixel's unclipped colours, fading to white
    rebuild,  // clipped colours rebuilt from the unclipped colours around the clipped area
};

// A rectangle of the developed (turned) picture; width 0: the whole.
struct crop_area {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// The steps of a development and their settings. The ranges are those of
// develop_limits; check_develop_options says what is out of them.
struct develop_options {
    develop_mode mode = develop_mode::picture;
    demosaic_method demosaic = demosaic_method::best;
    // White balance: gains on camera red, green, blue.
    colour_source white_balance = colour_source::camera;
    std::array<float, 3> gains{{1, 1, 1}};  // when given
    // camera_stack only: the gains applied by the demosaic with its colour
    // matrix instead of to the raw samples.
    bool gains_in_demosaic = false;
    // Camera colour to linear sRGB, row-major, applied after the gains
    // (camera, none or given).
    colour_source matrix = colour_source::camera;
    std::array<float, 9> camera_to_rgb{{1, 0, 0, 0, 1, 0, 0, 0, 1}};  // when given
    float exposure = 0;  // EV: a gain of 2^exposure in linear light
    highlight_mode highlights = highlight_mode::clip;
    // The colour options, with the module's meaning in both modes: contrast
    // pivots about half of full scale, brightness is a luma offset in units
    // of full scale, saturation a chroma gain (1 unchanged), hue a chroma
    // rotation in half-turns.
    float contrast = 0, brightness = 0, saturation = 1, hue = 0;
    bool linear = false;  // leave out the sRGB curve
    int depth = 8;        // 8 or 16 bits per output sample
    bool half = false;    // one pixel per 2x2 colour quad, no interpolation
    // The module's plane filter on the developed picture (planar YUV there
    // and back): noise reduction strength 0..25 and sharpening level 0..14,
    // 0 none (then the picture is not filtered at all).
    int denoise = 0, sharpen = 0;
    crop_area crop;
    // Threads of every step; 0: one per CPU the process may use. A request
    // above korvan_host::thread_limit() is cut to it.
    unsigned threads = 0;
};

// The ranges of the numeric settings.
struct develop_limits {
    static constexpr float exposure = 8;        // -8..8 EV
    static constexpr float gain_low = 0.0625f;  // white-balance gains 1/16..16
    static constexpr float gain_high = 16;
    static constexpr float matrix = 16;      // matrix entries -16..16
    static constexpr float saturation = 4;   // -4..4
    static constexpr float hue = 1;          // -1..1 half-turns
    static constexpr int denoise = 25;       // 0..25
    static constexpr int sharpen = 14;       // 0..14
};

// How messages name the settings: as command-line options (--wb-stage) or
// as keywords (wb_stage).
enum class setting_names : int;

// Nothing, or an invalid_argument error that names the setting (as options
// or keywords), what it takes and the value given.
status check_develop_options(const develop_options &options);
status check_develop_options(const develop_options &options, setting_names names);

// Bytes a pixel of the raw frame takes while it is developed with these
// options (the raw samples, the working and the output pictures; the
// planar YUV frames of the plane filter with denoise or sharpen), for
// io_options::working_bytes_per_pixel.
uint32_t develop_working_bytes(const develop_options &options);

// Develops an open raw file (it is decoded and normalised on the way) into
// an RGB picture of options.depth bits, the demosaic taken from the
// module's slot 1. The value form of develop_raw.
result<image> develop(raw_file &file, const develop_options &options, const korvan_host::module &module);

// The same for the raw file at path ("-": standard input).
result<image> develop(const std::string &path, const develop_options &options,
                      const korvan_host::module &module, const io_options &io);

// develop, throwing failure on error: invalid_argument for the options and
// for a crop outside the picture (found before the samples are decoded),
// read_failed or unsupported_input for files that cannot be developed,
// refused when the module refuses the frame.
// Its threads are a runner's of options.threads, started for the call.
image develop_raw(raw_file &file, const develop_options &options, const korvan_host::module &module);
// The same on a runner the caller keeps (borrowed from a runner_cache):
// every step runs on its threads (active_threads(); options.threads is
// not read), the demosaic with the runner's module.
image develop_raw(raw_file &file, const develop_options &options, korvan_host::runner &runner);

}  // namespace korvan_camera
