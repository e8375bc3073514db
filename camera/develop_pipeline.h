// Camera raw development: a raw file through LibRaw and the module's
// high-quality demosaic to an sRGB picture, with the options of
// korvan-filter develop. Every program that develops a raw file (the CLI,
// the bindings) goes through develop_raw, so that they give the same
// picture for the same options.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "camera/camera_raw.h"
#include "camera/file_io.h"
#include "camera/image.h"
#include "host/korvan_host.h"
#include "korvan_img_filter.h"

namespace korvan_camera {

// Where the colour work is done.
enum class develop_mode {
    // The best picture (default): the demosaic interpolates white-balanced,
    // sRGB-encoded samples and only interpolates; the camera matrix,
    // exposure and the colour controls follow on the host in linear light.
    picture,
    // The module's own one-pass colour pipeline, as a camera software stack
    // runs it: the demosaic interpolates linear samples and applies the
    // matrix, exposure and colour controls while it interpolates. For seeing
    // what such a stack shows; the picture has more edge artefacts.
    camera_stack,
};

enum class white_balance {
    camera,    // the file's as-shot balance (else its daylight balance)
    daylight,  // the camera's own daylight balance, from its colour data
    automatic, // the grey-world estimate (see develop_raw)
    none,      // 1, 1, 1
    custom,    // wb_gains
};

enum class highlight_mode {
    clip,   // every colour clipped at the white level: clipped areas stay neutral
    blend,  // clipped colours rebuilt from the unclipped ones of the pixel
};

// A rectangle of the developed (turned) picture; width 0 means the whole.
struct crop_area {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

struct develop_options {
    develop_mode mode = develop_mode::picture;
    white_balance wb = white_balance::camera;
    std::array<float, 3> wb_gains{{1, 1, 1}};  // on camera red, green, blue, for custom
    // camera_stack only: the gains go to the demosaic with the matrix
    // instead of onto the raw samples.
    bool wb_in_demosaic = false;
    bool use_matrix = true;      // false: no camera matrix
    bool custom_matrix = false;  // true: matrix below, else the file's
    std::array<float, 9> matrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}};  // camera to linear sRGB, row-major
    float exposure = 0;  // EV: a gain of 2^exposure in linear light
    highlight_mode highlights = highlight_mode::clip;
    // The module's colour controls (same meaning in both modes): contrast
    // -2..2 pivoting about half of full scale, brightness -1..1 a luma
    // offset in units of full scale, saturation a chroma gain (1 unchanged),
    // hue a chroma rotation in half-turns (0 unchanged).
    float contrast = 0, brightness = 0, saturation = 1, hue = 0;
    bool linear = false;  // no sRGB curve on the output
    int depth = 8;        // 8 or 16 bits per output sample
    bool half = false;    // one pixel per 2x2 colour quad, no interpolation
    crop_area crop;
    int threads = 1;
};

// The ranges the numeric options take, named as the CLI spells them.
struct develop_limits {
    static constexpr float exposure = 8;        // -8..8 EV
    static constexpr float gain_low = 0.0625f;  // white-balance gains 1/16..16
    static constexpr float gain_high = 16;
    static constexpr float matrix = 16;      // matrix entries -16..16
    static constexpr float saturation = 4;   // -4..4
    static constexpr float hue = 1;          // -1..1 half-turns
};

// Throws an invalid_argument failure naming the option (as the CLI spells
// it), what it takes and the value given when an option is out of range or
// the options do not go together. Called before any file is read.
void check_develop_options(const develop_options &o);

// What a developed file was and how it was shot, for the output's metadata.
struct developed_picture {
    image picture;  // RGB, o.depth bits per sample, turned for display
    uint32_t mosaic_fourcc = 0;
    raw_metadata metadata;  // of the file, as read
    std::array<float, 3> wb_gains{{1, 1, 1}};  // the white balance applied
};

// Develops the raw file at path. The steps, in picture mode:
// 1. raw samples scaled from the black and white levels of each site to
//    0..65535 and white-balanced (each colour's gain folded into its
//    table, saturating at full scale: with clip highlights a clipped area
//    stays white), then sRGB-encoded in the same table;
// 2. the module's high-quality demosaic (slot 1) with neutral colour
//    parameters, in stripes on o.threads threads;
// 3. per pixel on the host: sRGB decoded, camera matrix, 2^exposure, the
//    colour controls (colour_controls_matrix), clipped to 0..1, then the
//    output table (the sRGB curve, or a linear reduction) to o.depth bits;
// 4. turned as the file says, then cropped.
// --half replaces steps 1-2 by levels and balance on linear samples and
// one pixel per 2x2 quad (red, mean of the greens, blue).
// The automatic white balance is grey world: gains that make the means of
// red, green and blue equal over the samples below 98% of full scale.
// Throws failure: invalid_argument for options (check_develop_options, a
// crop outside the picture), read_failed and unsupported_input for files
// that cannot be developed, refused when the module refuses the frame.
developed_picture develop_raw(const std::string &path, const develop_options &o,
                              const io_options &io, const korvan_host::module &module);

// The colour controls as an affine transform of linear RGB (rows give R,
// G, B; offsets in units of full scale), in double precision: luma Y =
// 0.299 R + 0.587 G + 0.114 B becomes f Y + g + brightness with the
// contrast gain f and pivot g of the module's pipeline; the chroma pair
// Cb = (B - Y) / 1.772, Cr = (R - Y) / 1.402 is rotated by hue x pi and
// scaled by saturation. Neutral controls give exactly the identity.
struct affine3 {
    std::array<double, 9> m;
    std::array<double, 3> offset;
};
affine3 colour_controls_matrix(float contrast, float brightness, float saturation, float hue);

// Colour parameters of the demosaic for white-balance gains on the camera
// channels followed by a camera-to-RGB matrix (row-major), the order in
// which a camera pipeline applies them. The demosaic scales the rows of its
// matrix by its gains (gains after the matrix), so the gains are folded
// into the matrix columns instead: color_matrix = matrix x diag(gains),
// gains 1. Without a matrix the gains are the demosaic's own.
// Contrast, brightness, saturation and hue are neutral (0, 0, 1, 0).
color_params develop_color_params(const std::array<float, 3> &gains, bool use_matrix,
                                  const std::array<float, 9> &matrix);

// Parameters that make the high-quality demosaic only interpolate: its
// colour matrix is the inverse of the near-identity RGB transform that its
// neutral parameters give (rows about (1.0008, 0.0017, -0.0011), ...), so
// that a flat grey stays exactly grey.
color_params interpolation_params();

// The sRGB transfer curve from linear 16-bit samples: entry v is
// round(top * srgb(v / 65535)), with srgb(x) = 12.92 x for x <= 0.0031308
// and 1.055 x^(1/2.4) - 0.055 above; top is 255 or 65535.
std::vector<uint16_t> srgb_curve_table(uint16_t top);

// The inverse of the sRGB transfer curve, from encoded 16-bit samples to
// linear values 0..1.
std::vector<float> srgb_decode_table();

// The identity from 16 bits to 16 bits, or the 16-to-8-bit reduction
// (round(v * 255 / 65535)), for --linear.
std::vector<uint16_t> linear_table(uint16_t top);

// The picture turned for display by a camera_raw orientation (see there):
// out(r, c) = in(r', c') with (r', c') = (c, r) when bit 2 is set, then
// r' mirrored by bit 1 and c' by bit 0. Orientation 0 returns in itself.
image oriented(image in, int orientation, int threads);

}  // namespace korvan_camera
